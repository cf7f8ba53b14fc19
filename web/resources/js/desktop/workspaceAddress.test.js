import { expect, test } from 'vitest';
import {
  addressFromParts,
  isHostPort,
  normalizeWorkspaceAddress,
  recordAddress,
  requestOrigin,
} from './workspaceAddress.js';

test.each([
  ['Acme', 'acme.vemo.app'],
  ['  ACME  ', 'acme.vemo.app'],
  ['https://Team.Example.com/login?x=1', 'team.example.com'],
  ['http://team.example.com', 'team.example.com'],
  ['team.example.com/path/more', 'team.example.com'],
  ['127.0.0.1:8443', '127.0.0.1:8443'],
  ['   ', ''],
  ['https://', ''],
])('normalizeWorkspaceAddress(%j) is %j', (typed, expected) => {
  expect(normalizeWorkspaceAddress(typed)).toBe(expected);
});

test.each([
  ['acme.vemo.app', true],
  ['127.0.0.1:8443', true],
  ['localhost', true],
  ['a-b.example.com:443', true],
  ['acme.vemo.app/evil', false],
  ['user@evil.example', false],
  ['evil.example?x=1', false],
  ['evil.example#frag', false],
  ['a b.example', false],
  ['example.com:0', false],
  ['example.com:65536', false],
  ['example.com:', false],
  ['-bad.example', false],
  ['999.1.1.1', false],
  ['javascript:alert(1)', false],
  ['', false],
])('isHostPort(%j) is %s', (text, ok) => {
  expect(isHostPort(text)).toBe(ok);
});

test.each([
  [{ domain: 'acme.example' }, 'acme.example'],
  [{ tenant: 'acme.example', host: 'ignored.example' }, 'acme.example'],
  [{ tenant: 'acme', host: 'vemo.app' }, 'acme.vemo.app'],
  [{ tenant: 'acme' }, null],
  [{}, null],
])('addressFromParts(%j) is %j', (parts, expected) => {
  expect(addressFromParts(parts)).toBe(expected);
});

test('a record without a domain is shown by its tenant', () => {
  expect(recordAddress({ id: 'x', tenant: 'acme', host: 'vemo.app' })).toBe('acme.vemo.app');
  expect(recordAddress({ id: 'x', tenant: 'acme.example' })).toBe('acme.example');
});

test.each([
  [{ url: '/api/user', baseURL: 'https://acme.example' }, 'https://acme.example'],
  [{ url: 'https://other.example/x', baseURL: 'https://acme.example' }, 'https://other.example'],
  [{ url: '//other.example/x', baseURL: 'https://acme.example' }, 'https://other.example'],
  [{ url: '/api/user' }, window.location.origin],
])('requestOrigin(%j)', (config, expected) => {
  expect(requestOrigin(config)).toBe(expected);
});
