// File type of a dropped file, from its extension.

const TYPES = {
  image: ['png', 'jpg', 'jpeg', 'gif', 'webp', 'svg', 'bmp', 'ico', 'tiff'],
  pdf: ['pdf'],
  document: ['doc', 'docx', 'odt', 'rtf'],
  csv: ['csv'],
  spreadsheet: ['xls', 'xlsx', 'ods'],
  text: ['txt', 'md', 'json', 'xml', 'yaml', 'yml'],
  code: ['js', 'ts', 'vue', 'php', 'py', 'html', 'css', 'scss'],
  archive: ['zip', 'tar', 'gz', 'rar', '7z'],
  audio: ['mp3', 'wav', 'ogg', 'flac', 'aac'],
  video: ['mp4', 'mov', 'avi', 'mkv', 'webm'],
};

export const FILE_TYPE_BY_EXTENSION = Object.freeze(
  Object.fromEntries(Object.entries(TYPES).flatMap(([type, exts]) => exts.map((ext) => [ext, type]))),
);

// The extension is the text after the last "." (lower-cased), or the whole path when it has none.
export function fileTypeForPath(path) {
  const text = String(path ?? '').toLowerCase();
  const dot = text.lastIndexOf('.');
  const ext = dot >= 0 ? text.slice(dot + 1) : text;
  return Object.prototype.hasOwnProperty.call(FILE_TYPE_BY_EXTENSION, ext) ? FILE_TYPE_BY_EXTENSION[ext] : 'unknown';
}
