// Test fixture of the updater tests: a certificate made with openssl, key
// pairs and signatures made with minisign, and a small HTTPS file server on
// 127.0.0.1 (python3), all created at test time in a private folder.
#pragma once

#include <sys/wait.h>
#include <csignal>
#include <fstream>
#include <sstream>
#include <string>

#include "framework/base/posix/make_directories.h"
#include "framework/base/posix/spawn.h"
#include "framework/facilities/facility_test_support.h"
#include "framework/facilities/token_seal.h"

namespace vemo::facilities::testing {

inline bool have_program(const std::string& name) {
  return std::system(("command -v " + name + " >/dev/null 2>&1").c_str()) == 0;
}

inline std::string read_text(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

inline void write_text(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

inline int run_quiet(const std::string& command) {
  return std::system((command + " >/dev/null 2>&1").c_str());
}

class HttpsFixture {
 public:
  // Empty when everything is ready, else why the tests must skip.
  std::string start() {
    for (const char* tool : {"python3", "openssl", "minisign"}) {
      if (!have_program(tool)) return std::string(tool) + " is not installed";
    }
    www_ = root_.sub("www");
    if (!posix::make_directories(www_, 0700)) return "cannot create the served folder";
    cert_ = root_.sub("cert.pem");
    std::string key = root_.sub("key.pem");
    if (run_quiet(
            "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 1"
            " -subj /CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1 -keyout '" +
            key + "' -out '" + cert_ + "'") != 0) {
      return "openssl could not make a test certificate";
    }
    std::string script = root_.sub("serve.py");
    write_text(script,
               "import http.server, ssl, sys, os\n"
               "os.chdir(sys.argv[1])\n"
               "class H(http.server.SimpleHTTPRequestHandler):\n"
               "    def log_message(self, *a): pass\n"
               "srv = http.server.ThreadingHTTPServer(('127.0.0.1', 0), H)\n"
               "ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)\n"
               "ctx.load_cert_chain(sys.argv[2], sys.argv[3])\n"
               "srv.socket = ctx.wrap_socket(srv.socket, server_side=True)\n"
               "open(sys.argv[4] + '.tmp', 'w').write(str(srv.server_address[1]))\n"
               "os.rename(sys.argv[4] + '.tmp', sys.argv[4])\n"
               "srv.serve_forever()\n");
    std::string port_file = root_.sub("port");
    auto pid = posix::spawn_program({"python3", script, www_, cert_, key, port_file});
    if (!pid) return "cannot start the test server: " + pid.error();
    server_ = *pid;
    for (int i = 0; i < 500 && !std::filesystem::exists(port_file); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (!std::filesystem::exists(port_file)) return "the test server did not start";
    base_ = "https://127.0.0.1:" + read_text(port_file);
    return {};
  }

  ~HttpsFixture() {
    if (server_ > 0) {
      ::kill(server_, SIGTERM);
      ::waitpid(server_, nullptr, 0);
    }
  }

  // Makes a minisign key pair; answers the public key setting (Base64 of the key file).
  std::string make_key(const std::string& name) {
    std::string pub = root_.sub(name + ".pub"), sec = root_.sub(name + ".key");
    run_quiet("minisign -G -W -f -p '" + pub + "' -s '" + sec + "'");
    return base64_encode(read_text(pub));
  }

  // Signs a served file; answers the signature file's text. The updater
  // installs a package only when its trusted comment names the package's
  // version as one of its fields, "version:<semantic version>", e.g.
  // "timestamp:1 version:0.6.0 file:vemo-0.6.0".
  std::string sign(const std::string& served, const std::string& key_name,
                   const std::string& comment, bool legacy = false) {
    std::string file = www_ + "/" + served, sig = file + ".minisig";
    run_quiet("minisign -S " + std::string(legacy ? "-l " : "") + "-s '" +
              root_.sub(key_name + ".key") + "' -m '" + file + "' -x '" + sig + "' -t '" + comment +
              "'");
    return read_text(sig);
  }

  void serve(const std::string& name, const std::string& content) {
    write_text(www_ + "/" + name, content);
  }
  std::string url(const std::string& name) const { return base_ + "/" + name; }
  const std::string& ca_file() const { return cert_; }
  std::string folder(const std::string& name) const { return root_.sub(name); }

 private:
  TempFolder root_;
  std::string www_, cert_, base_;
  pid_t server_ = -1;
};

}  // namespace vemo::facilities::testing
