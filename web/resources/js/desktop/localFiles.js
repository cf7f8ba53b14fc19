// What the local file browser shows of a folder: which entries, in which order, with which
// icon and size text. Paths are split at "/" only.
import {
  mdiCodeJson,
  mdiFileImage,
  mdiFileOutline,
  mdiFilePdfBox,
  mdiFolder,
  mdiLanguageCss3,
  mdiLanguageHtml5,
  mdiLanguageJavascript,
  mdiLanguageMarkdown,
  mdiLanguagePhp,
  mdiLanguagePython,
  mdiLanguageRust,
  mdiLanguageTypescript,
  mdiVuejs,
} from '../icons.js';

// The path that opens an entry: its raw path where the name is not UTF-8 (the host writes
// each byte that is not as NUL and two hex digits, and `path` shows it as U+FFFD), else its
// path.
export function entryPath(entry) {
  return typeof entry.raw_path === 'string' ? entry.raw_path : entry.path;
}

// A path as the page shows it: each raw byte as U+FFFD, as the host shows it in `path`.
export function shownPath(path) {
  return String(path).replace(/\0[0-9a-f]{2}/g, '\uFFFD');
}

// The folder above `path`; null for the empty path and for "/".
export function parentPath(path) {
  if (!path || path === '/') return null;
  const parent = path.split('/').slice(0, -1).join('/');
  return parent === '' ? '/' : parent;
}

// The largest file the preview shows whole, the largest the host reads; of a larger one it shows
// the first part this long. The preview lays out only the lines in view, so the length costs
// the page little.
export const PREVIEW_WHOLE_LIMIT = 32 * 1024 * 1024;

export function sizeText(bytes) {
  if (bytes < 1024) return `${bytes} B`;
  if (bytes < 1024 * 1024) return `${(bytes / 1024).toFixed(1)} KB`;
  return `${(bytes / (1024 * 1024)).toFixed(1)} MB`;
}

const ICONS = {
  js: 'mdi-language-javascript',
  ts: 'mdi-language-typescript',
  vue: 'mdi-vuejs',
  php: 'mdi-language-php',
  json: 'mdi-code-json',
  md: 'mdi-language-markdown',
  py: 'mdi-language-python',
  rs: 'mdi-language-rust',
  css: 'mdi-language-css3',
  html: 'mdi-language-html5',
  pdf: 'mdi-file-pdf-box',
  png: 'mdi-file-image',
  jpg: 'mdi-file-image',
  jpeg: 'mdi-file-image',
  svg: 'mdi-file-image',
};

// The drawing of each icon name a row can have, from the application's SVG icon set.
const ICON_PATHS = {
  'mdi-folder': mdiFolder,
  'mdi-language-javascript': mdiLanguageJavascript,
  'mdi-language-typescript': mdiLanguageTypescript,
  'mdi-vuejs': mdiVuejs,
  'mdi-language-php': mdiLanguagePhp,
  'mdi-code-json': mdiCodeJson,
  'mdi-language-markdown': mdiLanguageMarkdown,
  'mdi-language-python': mdiLanguagePython,
  'mdi-language-rust': mdiLanguageRust,
  'mdi-language-css3': mdiLanguageCss3,
  'mdi-language-html5': mdiLanguageHtml5,
  'mdi-file-pdf-box': mdiFilePdfBox,
  'mdi-file-image': mdiFileImage,
  'mdi-file-outline': mdiFileOutline,
};

// The SVG path of a row icon's name.
export function iconPath(name) {
  return ICON_PATHS[name] ?? mdiFileOutline;
}

// Icon and colour of a row; a file's icon follows the text after the last "." of its name.
export function entryIcon(entry) {
  if (entry.is_dir) return { icon: 'mdi-folder', color: 'primary' };
  const name = String(entry.name);
  const ext = name.slice(name.lastIndexOf('.') + 1).toLowerCase();
  return { icon: Object.prototype.hasOwnProperty.call(ICONS, ext) ? ICONS[ext] : 'mdi-file-outline', color: 'grey' };
}

// Hides dot-names; folders first, each group in the locale's order of the names (stable).
export function visibleEntries(list) {
  return (Array.isArray(list) ? list : [])
    .filter((e) => e && typeof e.name === 'string' && !e.name.startsWith('.'))
    .sort((a, b) => {
      if (!!a.is_dir !== !!b.is_dir) return a.is_dir ? -1 : 1;
      return a.name.localeCompare(b.name);
    });
}
