// Writes resources/js/icons.js: the SVG paths (24 × 24 view box) of the few icons
// the application shows, read from the outlines of the icon font package
// (@mdi/font) so that the font itself is no longer shipped.
//   node tools/mdi_svg_paths.mjs    writes the module (then scripts/check-format --fix)
import { readFileSync, writeFileSync } from 'node:fs';
import { fileURLToPath } from 'node:url';
import path from 'node:path';

// The icons in use, by the font's class name; the export is its camel-case name.
const ICONS = [
  'alert-circle-outline',
  'arrow-left',
  'arrow-up',
  'bell-outline',
  'close',
  'code-json',
  'cog-outline',
  'console',
  'download',
  'file-image',
  'file-outline',
  'file-pdf-box',
  'file-upload-outline',
  'folder',
  'folder-alert-outline',
  'folder-outline',
  'home-outline',
  'language-css3',
  'language-html5',
  'language-javascript',
  'language-markdown',
  'language-php',
  'language-python',
  'language-rust',
  'language-typescript',
  'logout',
  'magnify',
  'message-plus-outline',
  'plus',
  'refresh',
  'swap-horizontal',
  'trash-can-outline',
  'vuejs',
];

// The agent-browser screens keep their own set beside their code; it also maps each
// font class name ("mdi-…") to its path, for icon names that the workspace server sends.
const BROWSER_TAB_ICONS = [
  'alert-circle-outline',
  'arrow-right',
  'alert-outline',
  'briefcase-outline',
  'cancel',
  'check-circle-outline',
  'checkbox-marked-circle-outline',
  'chevron-down',
  'chevron-left',
  'chevron-right',
  'close',
  'cursor-default-click-outline',
  'email-outline',
  'file-document-outline',
  'file-outline',
  'headset',
  'history',
  'link-variant',
  'loading',
  'lock',
  'magnify',
  'microphone',
  'monitor',
  'pause',
  'pause-circle-outline',
  'play',
  'receipt-text-outline',
  'refresh',
  'robot-outline',
  'send',
  'stop',
  'stop-circle-outline',
  'web',
  'window-maximize',
  'window-minimize',
];

const here = path.dirname(fileURLToPath(import.meta.url));
const pkg = path.join(here, '..', 'node_modules', '@mdi', 'font');
const out = path.join(here, '..', 'resources', 'js', 'icons.js');
const browserTabOut = path.join(here, '..', 'extensions', 'browser_tab', 'icons.js');

function codepoints() {
  const css = readFileSync(path.join(pkg, 'css', 'materialdesignicons.css'), 'utf8');
  const map = new Map();
  for (const m of css.matchAll(/\.mdi-([a-z0-9-]+)::before\s*\{\s*content:\s*"\\([0-9A-Fa-f]+)"/g)) {
    map.set(m[1], parseInt(m[2], 16));
  }
  return map;
}

// A TrueType reader for the tables the outlines need: head, hhea, maxp, cmap, loca, glyf.
function readFont(buf) {
  const tables = {};
  const count = buf.readUInt16BE(4);
  for (let i = 0; i < count; i++) {
    const at = 12 + i * 16;
    tables[buf.toString('latin1', at, at + 4)] = {
      offset: buf.readUInt32BE(at + 8),
      length: buf.readUInt32BE(at + 12),
    };
  }
  const head = tables.head.offset;
  const unitsPerEm = buf.readUInt16BE(head + 18);
  const longLoca = buf.readInt16BE(head + 50) === 1;
  const ascender = buf.readInt16BE(tables.hhea.offset + 4);
  const glyphCount = buf.readUInt16BE(tables.maxp.offset + 4);
  const loca = (i) =>
    longLoca ? buf.readUInt32BE(tables.loca.offset + i * 4) : buf.readUInt16BE(tables.loca.offset + i * 2) * 2;

  // cmap: a format 12 subtable (the icons sit above the Basic Multilingual Plane).
  const cmap = tables.cmap.offset;
  let groups = null;
  for (let i = 0; i < buf.readUInt16BE(cmap + 2); i++) {
    const sub = cmap + buf.readUInt32BE(cmap + 4 + i * 8 + 4);
    if (buf.readUInt16BE(sub) === 12) groups = sub;
  }
  if (groups === null) throw new Error('the font has no format 12 character map');
  function glyphOf(code) {
    const n = buf.readUInt32BE(groups + 12);
    for (let g = 0; g < n; g++) {
      const at = groups + 16 + g * 12;
      const start = buf.readUInt32BE(at);
      const end = buf.readUInt32BE(at + 4);
      if (code >= start && code <= end) return buf.readUInt32BE(at + 8) + (code - start);
    }
    throw new Error(`no glyph for U+${code.toString(16)}`);
  }

  function contours(glyph) {
    if (glyph >= glyphCount) throw new Error(`glyph ${glyph} out of range`);
    const at = tables.glyf.offset + loca(glyph);
    if (loca(glyph + 1) === loca(glyph)) return [];
    const n = buf.readInt16BE(at);
    if (n < 0) throw new Error('composite glyphs are not read');
    const ends = [];
    for (let i = 0; i < n; i++) ends.push(buf.readUInt16BE(at + 10 + i * 2));
    const points = ends[n - 1] + 1;
    let p = at + 10 + n * 2;
    p += 2 + buf.readUInt16BE(p);
    const flags = [];
    while (flags.length < points) {
      const f = buf[p++];
      flags.push(f);
      if (f & 8) for (let r = buf[p++]; r > 0; r--) flags.push(f);
    }
    const coord = (short, same) => {
      const values = [];
      let v = 0;
      for (const f of flags) {
        if (f & short) v += f & same ? buf[p++] : -buf[p++];
        else if (!(f & same)) {
          v += buf.readInt16BE(p);
          p += 2;
        }
        values.push(v);
      }
      return values;
    };
    const xs = coord(2, 16);
    const ys = coord(4, 32);
    const result = [];
    let first = 0;
    for (const end of ends) {
      const c = [];
      for (let i = first; i <= end; i++) c.push({ x: xs[i], y: ys[i], on: (flags[i] & 1) === 1 });
      result.push(c);
      first = end + 1;
    }
    return result;
  }
  return { unitsPerEm, ascender, glyphOf, contours };
}

function num(v) {
  return String(Math.round(v * 100) / 100);
}

// Quadratic outlines as an SVG path in the 24 × 24 box the icons are drawn in.
function svgPath(font, glyph) {
  const s = 24 / font.unitsPerEm;
  const pt = (p) => `${num(p.x * s)},${num((font.ascender - p.y) * s)}`;
  let d = '';
  for (const c of font.contours(glyph)) {
    if (!c.length) continue;
    // Start on a point on the curve (or the midpoint of two control points).
    let start = c.findIndex((p) => p.on);
    let pts;
    if (start < 0) {
      const mid = { x: (c[0].x + c[1].x) / 2, y: (c[0].y + c[1].y) / 2, on: true };
      pts = [mid, ...c.slice(1), c[0]];
    } else {
      pts = [...c.slice(start), ...c.slice(0, start)];
    }
    d += `M${pt(pts[0])}`;
    for (let i = 1; i <= pts.length; i++) {
      const p = pts[i % pts.length];
      if (p.on) {
        d += `L${pt(p)}`;
        continue;
      }
      const next = pts[(i + 1) % pts.length];
      const end = next.on ? next : { x: (p.x + next.x) / 2, y: (p.y + next.y) / 2, on: true };
      d += `Q${pt(p)} ${pt(end)}`;
      if (next.on) i++;
    }
    d += 'Z';
  }
  return d;
}

function camel(name) {
  return 'mdi' + name.replace(/(^|-)([a-z0-9])/g, (_, __, c) => c.toUpperCase());
}

const font = readFont(readFileSync(path.join(pkg, 'fonts', 'materialdesignicons-webfont.ttf')));
const codes = codepoints();
const version = JSON.parse(readFileSync(path.join(pkg, 'package.json'), 'utf8')).version;
function iconModule(names, withMap) {
  let text =
    `// The icons the application shows, as SVG paths for the component library's SVG icon set.\n` +
    `// Generated by tools/mdi_svg_paths.mjs from the outlines of @mdi/font ${version}; do not edit.\n`;
  for (const name of names) {
    if (!codes.has(name)) throw new Error(`unknown icon ${name}`);
    text += `export const ${camel(name)} = 'svg:${svgPath(font, font.glyphOf(codes.get(name)))}';\n`;
  }
  if (withMap) {
    text += `export const ICONS_BY_CLASS = {\n`;
    for (const name of names) text += `  'mdi-${name}': ${camel(name)},\n`;
    text += `};\n`;
  }
  return text;
}
writeFileSync(out, iconModule(ICONS, false));
writeFileSync(browserTabOut, iconModule(BROWSER_TAB_ICONS, true));
