// The check of each request the library makes of the host: usable params come out typed, with
// the defaults for what the library may leave out; unusable ones are named member by member.
import assert from 'node:assert/strict';
import { describe } from 'node:test';
import { readLibraryRequest } from '../src/wire/library-request-params';
import { test } from './timed-test';

const task = { sdkTaskId: 7, sdkData: '18446744073709551615' };

describe('usable requests of the library', () => {
  const cases: [string, string, Record<string, unknown>, unknown][] = [
    [
      'an HTTP request as the bridge sends it',
      'httpRequest',
      { url: 'https://example.test/a', method: 'POST', headers: { accept: 'text/plain' }, body: 'x=1', ...task },
      { url: 'https://example.test/a', method: 'POST', headers: { accept: 'text/plain' }, body: 'x=1', ...task },
    ],
    [
      'an HTTP request with only what it needs: a GET without headers or body',
      'httpRequest',
      { url: 'https://example.test/a', ...task },
      { url: 'https://example.test/a', method: 'GET', headers: {}, body: '', ...task },
    ],
    [
      'an HTTP request whose headers, method and body are of the wrong kind: those are left out',
      'httpRequest',
      { url: 'u', method: 5, headers: { accept: 'a', count: 3, list: ['x'] }, body: null, ...task },
      { url: 'u', method: 'GET', headers: { accept: 'a' }, body: '', ...task },
    ],
    [
      'a download, members beyond its own dropped',
      'downloadFile',
      { url: 'https://example.test/d.zip', path: '/tmp/d.zip', extra: true, ...task },
      { url: 'https://example.test/d.zip', path: '/tmp/d.zip', ...task },
    ],
    ['a cancel of a download', 'cancelDownloadFile', { sdkTaskId: 7 }, { sdkTaskId: 7 }],
    ['an empty log line', 'log', { log: '' }, { log: '' }],
  ];
  for (const [name, method, params, expected] of cases) {
    test(name, () => {
      assert.deepEqual(readLibraryRequest(method, params), { request: { method, params: expected } });
    });
  }
});

describe('unusable requests of the library', () => {
  const cases: [string, Record<string, unknown>, string][] = [
    ['httpRequest', { ...task }, 'httpRequest request with unusable params: "url" is missing'],
    ['httpRequest', { url: 'u', sdkData: 'd' }, 'httpRequest request with unusable params: "sdkTaskId" is missing'],
    ['httpRequest', { url: 'u', sdkTaskId: '7', sdkData: 'd' }, 'httpRequest request with unusable params: "sdkTaskId" must be a number, not "7"'],
    // sdkData is a 64-bit value: as a JSON number it would have lost its low bits already.
    ['httpRequest', { url: 'u', sdkTaskId: 7, sdkData: 18446744073709552000 }, 'httpRequest request with unusable params: "sdkData" must be text, not 18446744073709552000'],
    ['downloadFile', { url: 'u', ...task }, 'downloadFile request with unusable params: "path" is missing'],
    ['downloadFile', { url: ['u'], path: 'p', ...task }, 'downloadFile request with unusable params: "url" must be text, not ["u"]'],
    ['downloadFile', { url: 'u', path: 'p', sdkTaskId: 7 }, 'downloadFile request with unusable params: "sdkData" is missing'],
    ['cancelDownloadFile', { sdkTaskId: null }, 'cancelDownloadFile request with unusable params: "sdkTaskId" must be a number, not null'],
    ['cancelDownloadFile', {}, 'cancelDownloadFile request with unusable params: "sdkTaskId" is missing'],
    ['log', { log: { text: 'x'.repeat(100) } }, `log request with unusable params: "log" must be text, not {"text":"${'x'.repeat(31)}...`],
    ['log', { line: 'hello' }, 'log request with unusable params: "log" is missing'],
  ];
  for (const [method, params, problem] of cases) {
    test(`${method} ${JSON.stringify(params).slice(0, 60)}`, () => {
      assert.deepEqual(readLibraryRequest(method, params), { problem });
    });
  }

  test('a method the host does not serve is unknown, also one an object inherits', () => {
    for (const method of ['frob', 'init', 'toString', 'constructor', '__proto__', 'hasOwnProperty']) {
      assert.deepEqual(readLibraryRequest(method, { log: 'x', ...task }), { problem: `unknown request "${method}"` }, method);
    }
  });
});
