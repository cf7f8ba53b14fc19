import { expect, test } from 'vitest';
import { FILE_TYPE_BY_EXTENSION, fileTypeForPath } from './fileTypes.js';

test('47 extensions in 10 types', () => {
  expect(Object.keys(FILE_TYPE_BY_EXTENSION)).toHaveLength(47);
  expect(new Set(Object.values(FILE_TYPE_BY_EXTENSION)).size).toBe(10);
});

test.each([
  ['Report.PDF', 'pdf'],
  ['archive.tar.gz', 'archive'],
  ['Makefile', 'unknown'],
  ['/home/u/photo.JPEG', 'image'],
  ['C:\\Docs\\letter.docx', 'document'],
  ['data.csv', 'csv'],
  ['book.xlsx', 'spreadsheet'],
  ['notes.yml', 'text'],
  ['App.vue', 'code'],
  ['song.flac', 'audio'],
  ['clip.webm', 'video'],
  ['x.7z', 'archive'],
  ['icon.ico', 'image'],
  ['scan.tiff', 'image'],
  ['.bashrc', 'unknown'],
  ['trailing.', 'unknown'],
  ['pdf', 'pdf'],
  ['/dir.v2/README', 'unknown'],
  ['', 'unknown'],
  ['file.constructor', 'unknown'],
])('%s is %s', (path, type) => {
  expect(fileTypeForPath(path)).toBe(type);
});
