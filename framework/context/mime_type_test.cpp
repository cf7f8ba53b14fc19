/*
 * Table-driven checks of the MIME chooser. Each case gives bytes and a path to choose_mime_type,
 * or gives bytes alone to sniff_mime_type where signatures overlap, and compares the returned
 * text. The first table settles which rule wins: a content signature or the path's extension. It
 * also sets the minimum lengths below which a signature is not recognised. The second table fixes
 * the order in which overlapping signatures are tried. Each failure is labelled with its case name
 * through the streamed message.
 */
#include "framework/context/mime_type.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vemo::context {
namespace {

// Copies the characters byte for byte into the vector that choose_mime_type takes as a span.
// string_view carries its own length, so embedded NUL bytes survive; many cases are built with the
// s suffix for exactly that reason.
std::vector<std::uint8_t> bytes_of(std::string_view s) { return {s.begin(), s.end()}; }

// Pads with NUL bytes up to `size` and never truncates: padded("MZ", 64) is 64 bytes, while
// padded("abc", 2) stays "abc". Prefixing padded("PK\x03\x04", 30) places the appended text at
// offset 30.
std::string padded(std::string head, std::size_t size) {
  head.resize(std::max(size, head.size()), '\0');
  return head;
}

// An EOT header: 36 bytes, version at 8, "LP" at 34.
std::string eot(std::string_view version) {
  // replace overwrites exactly version.size() bytes, so the header stays 36 long and unset fields
  // read as zero. The "eot too short" case then cuts it to 35 bytes, which drops the final "P".
  std::string h(36, '\0');
  h.replace(8, version.size(), version);
  h[34] = 'L';
  h[35] = 'P';
  return h;
}

// A signature hit overrides a contradicting extension, as in "png named .ico". A miss falls
// through to the extension rule. "\x89PN" on /a.png gives text/html, so .png is not in the
// extension list and only the four-byte signature yields image/png. Likewise, "<html" alone on
// /a.txt gives text/plain, because the html signature needs a space or ">" after the tag name.
TEST(MimeTypeTest, SignaturesAndExtensions) {
  using namespace std::string_literals;
  // path decides only when no signature matches, or always for .svg; mime is the exact expected
  // answer.
  struct Case {
    const char* name;
    std::string bytes;
    std::string path;
    std::string mime;
  } cases[] = {
      {"png", "\x89PNG\r\n\x1a\n"s, "/img/a.png", "image/png"},
      {"png named .ico", "\x89PNG\r\n\x1a\n"s, "/favicon.ico", "image/png"},
      {"png under a script name", "\x89PNG"s, "/a.js", "image/png"},
      {"three png bytes are not enough", "\x89PN"s, "/a.png", "text/html"},
      {"webp", "RIFF\x10\0\0\0WEBPVP8 "s, "/a.webp", "image/webp"},
      {"webp needs 12 bytes", "RIFF\x10\0\0\0WEB"s, "/a.webp", "text/html"},
      {"zip 3 4", "PK\x03\x04rest"s, "/a.zip", "application/zip"},
      {"zip 5 6", "PK\x05\x06rest"s, "/a.zip", "application/zip"},
      {"zip 7 8", "PK\x07\x08rest"s, "/a.zip", "application/zip"},
      {"not zip", "PK\x01\x02rest"s, "/a.zip", "text/html"},
      {"woff", "wOFF\0\x01\0\0rest"s, "/a.woff", "application/font-woff"},
      {"woff2", "wOF2\0\x01\0\0rest"s, "/a.woff2", "application/font-woff"},
      {"woff2 with OpenType outlines", "wOF2OTTOrest"s, "/a.woff2", "text/html"},
      {"ttf", "\0\x01\0\0\0\x10rest"s, "/a.ttf", "application/font-sfnt"},
      {"otf", "OTTO\0\x0Arest"s, "/a.otf", "application/font-sfnt"},
      {"eot 1 0 0", eot("\x01\0\0"s), "/a.eot", "application/octet-stream"},
      {"eot 2 0 1", eot("\x02\0\x01"s), "/a.eot", "application/octet-stream"},
      {"eot 2 0 2", eot("\x02\0\x02"s), "/a.eot", "application/octet-stream"},
      {"eot 1 0 2 is unknown", eot("\x01\0\x02"s), "/a.eot", "text/html"},
      {"eot too short", eot("\x01\0\0"s).substr(0, 35), "/a.eot", "text/html"},
      {"html", "<!DOCTYPE html><html>", "/a.js", "text/html"},
      {"html after white space", " \t\r\n\f<html lang=en>", "/page", "text/html"},
      {"html any case", "<HtMl>", "/a.css", "text/html"},
      {"html comment", "<!-- x -->", "/a.txt", "text/html"},
      {"html needs a space or >", "<htmlx>", "/a.txt", "text/plain"},
      {"html opening at the end", "<html", "/a.txt", "text/plain"},
      {"xml", "<?xml version=\"1.0\"?>", "/a.txt", "text/xml"},
      {"xml after a BOM", "\xEF\xBB\xBF<?xml version=\"1.0\"?>", "/a.txt", "text/xml"},
      {"xml after a BOM and space", "\xEF\xBB\xBF  <?XML ?>", "/a.txt", "text/xml"},
      {"xml after a UTF-16 BOM", "\xFF\xFE<?xml ?>", "/a.txt", "text/xml"},
      {"shell script", "#!/bin/sh\n", "/a.txt", "text/x-shellscript"},
      {"two bytes are no script", "#!", "/a.txt", "text/plain"},
      {"gzip", "\x1F\x8B\x08\0"s, "/a.js", "application/gzip"},
      {"pdf", "%PDF-1.7", "/a.txt", "application/pdf"},
      {"jpeg", "\xFF\xD8\xFF\xE0"s, "/a.jpg", "image/jpeg"},
      {"gif", "GIF89a", "/a.gif", "image/gif"},
      {"wasm", "\0asm\x01\0\0\0"s, "/a.wasm", "application/wasm"},
      {"sqlite", "SQLite format 3\0"s, "/a.db", "application/vnd.sqlite3"},
      {"epub before zip", padded("PK\x03\x04"s, 30) + "mimetypeapplication/epub+zip", "/a.epub",
       "application/epub+zip"},
      {"tar", padded("", 257) + "ustar\0" + padded("", 10), "/a.tar", "application/x-tar"},
      {"ole storage", "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1rest"s, "/a.bin",
       "application/x-ole-storage"},
      {"ico", "\0\0\x01\0\x01\0"s, "/a.ico", "image/vnd.microsoft.icon"},
      // The extension rule: case-sensitive, "text/html" for anything else.
      {"js", "const a = 1;", "/a.js", "text/javascript"},
      {"upper-case JS is unknown", "const a = 1;", "/a.JS", "text/html"},
      {"mjs", "export {}", "/a.mjs", "text/javascript"},
      {"css", "body{}", "/a.css", "text/css"},
      {"less", "@a: 1;", "/a.less", "text/css"},
      {"empty css", "", "/assets/empty.css", "text/css"},
      {"csv", "a,b", "/a.csv", "text/csv"},
      {"json", "{}", "/a.json", "application/json"},
      {"jsonld", "{}", "/a.jsonld", "application/ld+json"},
      {"txt", "hello", "/a.txt", "text/plain"},
      {"ico by name", "not an image", "/a.ico", "image/vnd.microsoft.icon"},
      {"mp4 by name", "", "/a.mp4", "video/mp4"},
      {"bin", "x", "/a.bin", "application/octet-stream"},
      {"rtf by name", "x", "/a.rtf", "application/rtf"},
      {"php", "<?php echo 1;", "/a.php", "text/html"},
      {"htaccess", "Deny from all", "/.htaccess", "text/html"},
      {"no extension", "plain words", "/LICENSE", "text/html"},
      {"extension after the last dot", "x", "/a.css.txt", "text/plain"},
      // SVG paths go by extension even when the bytes say otherwise.
      {"svg", "<svg xmlns=\"http://www.w3.org/2000/svg\"/>", "/a.svg", "image/svg+xml"},
      {"svg holding a page", "<!DOCTYPE html><html>", "/x.svg", "image/svg+xml"},
      {"svg holding a png", "\x89PNG"s, "/x.svg", "image/svg+xml"},
  };
  // EXPECT_EQ keeps the loop running after a failure, so every case is reported.
  for (const Case& c : cases) {
    EXPECT_EQ(choose_mime_type(bytes_of(c.bytes), c.path), c.mime) << c.name;
  }
}

// Calls sniff_mime_type directly so the extension rule cannot hide a wrong answer, and an empty
// expected text means no match. In each pair the specific format comes first: "OpusHead" sits at
// offset 28 after "OggS", while plain ogg has zeros there. The java and Mach-O cases share their
// first four bytes and differ only in the last byte.
TEST(MimeTypeTest, OrderOfOverlappingSignatures) {
  using namespace std::string_literals;
  struct Case {
    const char* name;
    std::string bytes;
    std::string mime;
  } cases[] = {
      // Canon raw files are TIFF files with "CR" at 8: the raw type is tested first.
      {"cr2", "II*\0\x10\0\0\0CR\x02\0"s, "image/x-canon-cr2"},
      {"tiff", "II*\0\x08\0\0\0\0\0"s, "image/tiff"},
      {"opus before ogg", padded("OggS"s, 28) + "OpusHead", "audio/opus"},
      {"ogg", padded("OggS"s, 40), "audio/ogg"},
      {"deb before ar", "!<arch>\ndebian-binary   ", "application/vnd.debian.binary-package"},
      {"ar", "!<arch>\nfile.o/         ", "application/x-unix-archive"},
      {"wav", "RIFF\0\0\0\0WAVEfmt "s, "audio/x-wav"},
      {"avi", "RIFF\0\0\0\0AVI LIST"s, "video/x-msvideo"},
      {"mp4",
       "\0\0\0\x18"
       "ftypisom\0\0\x02\0isomiso2"s,
       "video/mp4"},
      {"m4a",
       "\0\0\0\x18"
       "ftypM4A \0\0\0\0M4A mp42"s,
       "audio/m4a"},
      {"avif",
       "\0\0\0\x1C"
       "ftypavif\0\0\0\0avifmif1miaf"s,
       "image/avif"},
      {"heic",
       "\0\0\0\x18"
       "ftypheic\0\0\0\0mif1heic"s,
       "image/heif"},
      {"mkv", "\x1A\x45\xDF\xA3\x93\x42\x82\x88matroska"s, "video/x-matroska"},
      {"webm", "\x1A\x45\xDF\xA3\x9F\x42\x82\x84webm"s, "video/webm"},
      {"java class", "\xCA\xFE\xBA\xBE\0\0\0\x34"s, "application/java"},
      {"fat mach-o", "\xCA\xFE\xBA\xBE\0\0\0\x02"s, "application/x-mach-binary"},
      {"exe", padded("MZ"s, 64), "application/vnd.microsoft.portable-executable"},
      {"quicktime atom", "\0\0\0\x08wide\0\0\0\0mdat"s, "video/quicktime"},
      {"script text is no movie", "let wide = 1;", ""},
      {"nothing", "just some words", ""},
      {"empty", "", ""},
  };
  // "let wide = 1;" has "wide" at the same offset 4 as the quicktime case yet gives nothing, so
  // that signature needs more than those four letters.
  for (const Case& c : cases) {
    EXPECT_EQ(sniff_mime_type(bytes_of(c.bytes)), c.mime) << c.name;
  }
}

}  // namespace
}  // namespace vemo::context
