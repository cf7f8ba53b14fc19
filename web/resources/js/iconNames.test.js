import { describe, expect, test } from 'vitest';
import { parse } from '@vue/compiler-sfc';
import { aliases } from 'vuetify/iconsets/mdi-svg';

// The component library draws icons from the SVG icon set, which takes an icon as its SVG
// path ("svg:M…", from icons.js) or as one of the set's aliases ("$close"). A font class name
// such as "mdi-arrow-left" is drawn as a path of that text: nothing shows. This test reads
// the template of every component and fails on any icon of a library component given by a
// name the set does not know.
const sources = import.meta.glob(['./**/*.vue', '../../extensions/**/*.vue'], {
  query: '?raw',
  import: 'default',
  eager: true,
});

const ELEMENT = 1;
const TEXT = 2;
const ATTRIBUTE = 6;
const DIRECTIVE = 7;

// Components of the library: VIcon, VBtn, v-list-item, …
const isLibraryTag = (tag) => /^V[A-Z]/.test(tag) || tag.startsWith('v-');
const isIconProp = (name) => /icon$/i.test(name.replace(/-/g, ''));

function knownToTheSet(value) {
  const text = value.trim();
  if (text.startsWith('svg:')) return true;
  if (text.startsWith('$')) return Object.prototype.hasOwnProperty.call(aliases, text.slice(1));
  return false;
}

// Every icon of a library component whose name is written in the template, with where.
function unknownIcons(file, source) {
  const { descriptor } = parse(source, { filename: file });
  const found = [];
  const visit = (node) => {
    if (node.type === ELEMENT && isLibraryTag(node.tag)) {
      for (const prop of node.props) {
        if (prop.type === ATTRIBUTE && isIconProp(prop.name) && prop.value && !knownToTheSet(prop.value.content)) {
          found.push(`${file}: <${node.tag} ${prop.name}="${prop.value.content}">`);
        }
        if (prop.type === DIRECTIVE && prop.name === 'bind' && prop.arg && isIconProp(prop.arg.content)) {
          // A name written into the expression itself: ':icon="open ? \'mdi-x\' : \'mdi-y\'"'.
          for (const m of (prop.exp?.content ?? '').matchAll(/['"`]([^'"`]*)['"`]/g)) {
            if (!knownToTheSet(m[1])) found.push(`${file}: <${node.tag} :${prop.arg.content}="${prop.exp.content}">`);
          }
        }
      }
      if (/^(VIcon|v-icon)$/.test(node.tag)) {
        for (const child of node.children) {
          if (child.type === TEXT && child.content.trim() && !knownToTheSet(child.content)) {
            found.push(`${file}: <${node.tag}>${child.content.trim()}</${node.tag}>`);
          }
        }
      }
    }
    for (const child of node.children ?? []) visit(child);
  };
  if (descriptor.template?.ast) visit(descriptor.template.ast);
  return found;
}

describe('icons of every component', () => {
  test('the components were found', () => {
    const files = Object.keys(sources);
    expect(files).toContain('./desktop/pages/DesktopTerminal.vue');
    expect(files).toContain('./desktop/pages/LocalFileBrowser.vue');
  });

  test('no icon is given by a name the SVG icon set does not know', () => {
    const found = Object.entries(sources).flatMap(([file, source]) => unknownIcons(file, source));
    expect(found).toEqual([]);
  });

  test('the check sees a font class name, in an attribute, an expression and a text', () => {
    const source = `<template><div>
      <VBtn icon="mdi-arrow-left" /><VBtn icon size="small" /><v-list-item prepend-icon="$close" />
      <VIcon :icon="open ? 'mdi-folder' : mdiFile" /><VIcon>mdi-close</VIcon><VIcon :icon="mdiClose" />
    </div></template>`;
    expect(unknownIcons('Sample.vue', source)).toEqual([
      'Sample.vue: <VBtn icon="mdi-arrow-left">',
      `Sample.vue: <VIcon :icon="open ? 'mdi-folder' : mdiFile">`,
      'Sample.vue: <VIcon>mdi-close</VIcon>',
    ]);
  });
});
