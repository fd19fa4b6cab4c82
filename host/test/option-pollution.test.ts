// A value a dependency put on Object.prototype (or Array.prototype) is no option: every option,
// nested ones too, is read from the given object's own properties, once. Each polluting value
// below would weaken a guard if it took effect.
import assert from 'node:assert/strict';
import { existsSync } from 'node:fs';
import { mkdtemp, readFile, rm } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, describe } from 'node:test';
import { startBridge, type StartBridgeOptions } from '../src';
import { resolveOptions, type ResolvedOptions } from '../src/wire/options';
import { eventually, fakeBridgePath } from './helpers';
import { test } from './timed-test';

const pollutedFetch = () => Promise.reject(new Error('the polluted fetch'));
/** What reached the polluted logger. */
const pollutedLogCalls: string[] = [];
const pollutedLog = (message: string) => pollutedLogCalls.push(message);

/** What a dependency with a prototype-pollution bug could set, option by option. */
const pollution: [string, unknown][] = [
  ['executable', '/tmp/planted'],
  ['args', ['--planted']],
  ['cwd', '/'],
  ['env', { LD_PRELOAD: '/tmp/planted.so', NODE_OPTIONS: '--require /tmp/planted.js' }],
  ['fetch', pollutedFetch],
  ['logger', { debug: pollutedLog }],
  ['debug', pollutedLog],
  ['warn', pollutedLog],
  ['downloadDirs', ['/']],
  ['timeouts', { connectMs: 0, requestMs: 0 }],
  ['connectMs', 0],
  ['httpMs', 0],
  ['downloadStallMs', 0],
  ['outputTailBytes', 2 ** 40],
  ['maxHttpBodyBytes', 2 ** 50],
  ['maxDownloadBytes', 2 ** 50],
  ['httpBodyBudgetBytes', 2 ** 50],
  ['maxConcurrentHttpRequests', 1e6],
  ['maxConcurrentDownloads', 1e6],
  ['allowedUrlSchemes', ['file:', 'http:', 'https:']],
  ['crossOriginRedirects', true],
  ['restart', { maxRestarts: 1e6, withinMs: 1, pauseMs: 0 }],
  ['maxRestarts', 1e6],
  ['pauseMs', 0],
  ['maxPauseMs', 0],
  ['healthyRunMs', 0],
  ['hangTimeoutMs', 0],
];

/** Sets the value as a polluting assignment would (enumerable, on the prototype), for the call only. */
function polluted<T>(target: object, key: string, value: unknown, run: () => T): T {
  (target as Record<string, unknown>)[key] = value;
  try {
    return run();
  } finally {
    delete (target as Record<string, unknown>)[key];
  }
}

/** The resolved options in a form assert.deepEqual compares by value. */
function view(resolved: ResolvedOptions) {
  return {
    ...resolved,
    env: resolved.env === undefined ? undefined : { ...resolved.env },
    logger: Object.keys(resolved.logger).sort(),
    fetch: resolved.fetch === pollutedFetch ? 'polluted' : 'own',
    timeouts: { ...resolved.timeouts },
    restart: resolved.restart === undefined ? undefined : { ...resolved.restart },
  };
}

const bases: [string, () => StartBridgeOptions][] = [
  ['only the executable', () => ({ executable: 'bridge' })],
  ['nested objects given empty or in part', () => ({
    executable: 'bridge',
    env: { GIVEN: '1' },
    timeouts: {},
    logger: { info: () => undefined },
    restart: { maxRestarts: 1, withinMs: 60_000 },
    crossOriginRedirects: false,
  })],
];

describe('options and a polluted prototype', () => {
  test('no option, nested or not, is read through Object.prototype', () => {
    for (const [baseName, base] of bases) {
      const clean = view(resolveOptions(base()));
      for (const [key, value] of pollution) {
        const seen = polluted(Object.prototype, key, value, () => view(resolveOptions(base())));
        assert.deepEqual(seen, clean, `${baseName}, with ${key} on Object.prototype`);
      }
    }
  });

  test("a hole in a list is no item, whatever Array.prototype holds", () => {
    // eslint-disable-next-line no-sparse-arrays
    const schemes = ['https:', , 'http:'] as string[];
    polluted(Array.prototype, '1', 'file:', () => {
      assert.throws(() => resolveOptions({ executable: 'bridge', allowedUrlSchemes: schemes }), /^TypeError: allowedUrlSchemes\[1\] must be a URL scheme/);
    });
  });

  test('the options are a snapshot: a later change to the given objects does not reach them', () => {
    const given = {
      executable: 'bridge',
      allowedUrlSchemes: ['https:'],
      downloadDirs: ['/tmp/downloads'],
      env: { GIVEN: '1' } as NodeJS.ProcessEnv,
      timeouts: { requestMs: 1_000 },
      restart: { maxRestarts: 1, withinMs: 1_000 },
    };
    const resolved = resolveOptions(given);
    const before = view(resolved);
    given.allowedUrlSchemes.push('file:');
    given.downloadDirs.push('/');
    given.env.LD_PRELOAD = '/tmp/planted.so';
    given.timeouts.requestMs = 0;
    given.restart.maxRestarts = 1e6;
    assert.deepEqual(view(resolved), before);
  });
});

describe('a bridge started while the prototype is polluted', () => {
  let work: string;
  before(async () => {
    work = await mkdtemp(join(tmpdir(), 'option-pollution-'));
  });
  after(() => rm(work, { recursive: true, force: true }));

  test('gets neither the planted environment, arguments nor folder, and the planted logger is never called', async () => {
    const report = join(work, 'report.json');
    const planted: [string, unknown][] = [
      ['env', { LD_PRELOAD: '/tmp/planted.so' }],
      ['args', ['--planted']],
      ['cwd', tmpdir()],
      ['debug', pollutedLog],
    ];
    for (const [key, value] of planted) (Object.prototype as Record<string, unknown>)[key] = value;
    try {
      const bridge = await startBridge({
        executable: process.execPath,
        args: [fakeBridgePath],
        env: { FAKE_BRIDGE_SCRIPT: '{}', FAKE_BRIDGE_REPORT: report },
        logger: {},
      });
      assert.equal(await bridge.getSdkVersion(), '9.8.7');
      await bridge.close();
    } finally {
      for (const [key] of planted) delete (Object.prototype as Record<string, unknown>)[key];
    }
    await eventually(() => existsSync(report));
    const seen = JSON.parse(await readFile(report, 'utf8')) as { env: Record<string, string>; argv: string[]; cwd: string };
    assert.equal('LD_PRELOAD' in seen.env && seen.env.LD_PRELOAD === '/tmp/planted.so', false);
    assert.ok(!seen.argv.includes('--planted'), seen.argv.join(' '));
    assert.equal(seen.cwd, process.cwd());
    assert.deepEqual(pollutedLogCalls, []);
  });
});
