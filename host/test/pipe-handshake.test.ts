// The hello line a connection must send first, on its own over a socket pair.
import assert from 'node:assert/strict';
import { once } from 'node:events';
import { describe } from 'node:test';
import { test } from './timed-test';
import { awaitHello, helloLine, helloPrefix, maxHelloTailBytes, newPipeSecret } from '../src/process/pipe-handshake';
import { delay, socketPair, within } from './helpers';
import { redactSecret } from '../src/process/secret-redaction';

const secret = newPipeSecret();
const prefix = helloPrefix(secret);
const hello = helloLine(secret, '1.2.3');

/** Sends the pieces from the bridge's end, one write each, and reports what awaitHello made of them. */
async function heard(pieces: (string | Buffer)[], end = false) {
  const { server, near, far } = await socketPair();
  // The refused end may be gone while the bridge's end still writes.
  far.on('error', () => undefined);
  try {
    const result = awaitHello(near, prefix);
    for (const piece of pieces) {
      far.write(piece);
      await delay(5);
    }
    if (end) far.end();
    const heard = await within(result, 'awaitHello neither matched nor refused');
    const matched = heard !== undefined;
    let rest = '';
    if (matched) {
      near.setEncoding('utf8');
      near.on('data', (chunk: string) => (rest += chunk));
      near.resume();
      far.end();
      await within(once(near, 'end'), 'the bytes after the hello did not end');
    }
    return { matched, version: heard?.version, rest, destroyed: near.destroyed };
  } finally {
    near.destroy();
    far.destroy();
    server.close();
  }
}

describe('the hello line', () => {
  test('is a fresh 64-hex-digit secret in the agreed line, the version after it', () => {
    assert.match(secret, /^[0-9a-f]{64}$/);
    assert.notEqual(newPipeSecret(), secret);
    assert.equal(hello.toString(), `{"type":"hello","from":"client","to":"host","secret":"${secret}","version":"1.2.3"}\n`);
    assert.equal(prefix.toString(), `{"type":"hello","from":"client","to":"host","secret":"${secret}"`);
  });

  test('matches whole, in pieces, and hands on the bytes that follow it', async () => {
    const text = hello.toString();
    const cases: [string, (string | Buffer)[], string][] = [
      ['alone', [hello], ''],
      ['byte by byte', [...text].map((character) => character), ''],
      ['with the next lines in the same write', [`${text}{"a":1}\n{"b"`, ':2}\n'], '{"a":1}\n{"b":2}\n'],
      ['split inside the secret, the rest following', [text.slice(0, 70), `${text.slice(70)}next\n`], 'next\n'],
      ['split inside the version', [text.slice(0, -6), text.slice(-6)], ''],
    ];
    for (const [name, pieces, rest] of cases) {
      assert.deepEqual(await heard(pieces), { matched: true, version: '1.2.3', rest, destroyed: false }, name);
    }
  });

  test('reads the version after the secret, or none, and hands it on for the caller to judge', async () => {
    const withSecret = `{"type":"hello","from":"client","to":"host","secret":"${secret}"`;
    const cases: [string, string, string | undefined][] = [
      ['another version', helloLine(secret, '0.0.9').toString(), '0.0.9'],
      ['an escaped version', helloLine(secret, 'a"b').toString(), 'a"b'],
      ['a hello of a bridge that states no version', `${withSecret}}\n`, undefined],
      ['a version that is no text', `${withSecret},"version":1}\n`, undefined],
      ['a tail that is no JSON', `${withSecret},"version\n`, undefined],
      ['the whole hello without its line feed, then more', `${hello.toString().slice(0, -1)} and more\n`, undefined],
      ['a tail of the most it may be', `${withSecret},"v":"${'x'.repeat(maxHelloTailBytes - 8)}"}\n`, undefined],
    ];
    for (const [name, line, version] of cases) {
      assert.deepEqual(await heard([line]), { matched: true, version, rest: '', destroyed: false }, name);
    }
  });

  test('refuses anything else and closes the connection', async () => {
    const text = hello.toString();
    const otherSecret = helloLine(newPipeSecret(), '1.2.3');
    const cases: [string, (string | Buffer)[], boolean?][] = [
      ['another secret', [otherSecret]],
      ['the secret, then a tail longer than a version may be', [`${text.slice(0, -2)}${'x'.repeat(maxHelloTailBytes)}"}\n`]],
      ['the secret in upper case', [text.replace(secret, secret.toUpperCase())]],
      ['a short line', ['{"type":"hello"}\n']],
      ['an empty line', ['\n']],
      ['a long line without a line feed', ['x'.repeat(100_000)]],
      ['the line cut short by the end', [text.slice(0, 40)], true],
      ['nothing, then the end', [], true],
    ];
    for (const [name, pieces, end] of cases) {
      const result = await heard(pieces, end);
      assert.deepEqual(result, { matched: false, version: undefined, rest: '', destroyed: true }, name);
    }
  });

  test('a connection destroyed while it waits is refused', async () => {
    const { server, near, far } = await socketPair();
    const result = awaitHello(near, prefix);
    near.destroy();
    assert.equal(await result, undefined);
    far.destroy();
    server.close();
  });
});

describe('the secret in what the package hands on', () => {
  test('every copy, and a piece of one where a text was cut, is replaced by the mark', () => {
    const secret = 'a'.repeat(4) + '0123456789abcdef'.repeat(4);
    const cases: [string, string, string][] = [
      ['none', 'nothing to see', 'nothing to see'],
      ['whole, twice', `A=${secret}\nB=${secret}`, 'A=<secret>\nB=<secret>'],
      ['its end at the start of a kept tail', `${secret.slice(20)} and more`, '<secret> and more'],
      ['its start at the end of a chunk', `MORVANE=${secret.slice(0, 30)}`, 'MORVANE=<secret>'],
      ['a piece too short to tell', `x${secret.slice(0, 5)}`, `x${secret.slice(0, 5)}`],
      ['a piece in the middle is text of its own', `x${secret.slice(10, 30)}x`, `x${secret.slice(10, 30)}x`],
    ];
    for (const [name, text, expected] of cases) assert.equal(redactSecret(text, secret), expected, name);
    assert.equal(redactSecret('plain', ''), 'plain');
  });
});
