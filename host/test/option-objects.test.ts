// The kinds of object options may be: plain objects, whose options are all own properties. A class
// instance (its getters sit on its prototype) or a Map (its entries sit inside) would be read as
// empty, so each is a TypeError that says why. Every option, nested ones too, is read once.
import assert from 'node:assert/strict';
import { resolve } from 'node:path';
import { describe } from 'node:test';
import { startBridge, type StartBridgeOptions } from '../src';
import { resolveOptions } from '../src/wire/options';
import { test } from './timed-test';

class Timeouts {
  get requestMs() {
    return 1_000;
  }
}
class Restart {
  get maxRestarts() {
    return 3;
  }
  get withinMs() {
    return 60_000;
  }
}
/** Never started: a wrong option is refused first. */
const executable = '/nonexistent/morvane-bridge';

class Options {
  get executable() {
    return executable;
  }
}

describe('options given as class instances or a Map', () => {
  const cases: [string, () => unknown, RegExp][] = [
    ['the options as a class with getters', () => new Options(), /^options must be a plain object, not a Options: only own properties are read/],
    ['timeouts as a class with getters', () => ({ executable, timeouts: new Timeouts() }), /^timeouts must be a plain object, not a Timeouts: .*give an object literal/],
    ['restart as a class with getters', () => ({ executable, restart: new Restart() }), /^restart must be a plain object, not a Restart/],
    ['env as a Map', () => ({ executable, env: new Map([['A', '1']]) }), /^env must be a plain object, not a Map: a Map is not read: give Object\.fromEntries\(map\)/],
    ['timeouts as a Map', () => ({ executable, timeouts: new Map([['requestMs', 1]]) }), /^timeouts must be a plain object, not a Map/],
    ['timeouts as a number', () => ({ executable, timeouts: 5 }), /^timeouts must be a plain object, not 5$/],
  ];
  test('are a TypeError that names the option and says why, before anything starts', async () => {
    for (const [name, options, message] of cases) {
      const error = await startBridge(options() as StartBridgeOptions).then(
        () => assert.fail(`${name}: started`),
        (e: unknown) => e,
      );
      assert.ok(error instanceof TypeError, `${name}: ${String(error)}`);
      assert.match(error.message, message, name);
    }
  });

  test('process.env, objects without a prototype and an instance of a logger class are read', () => {
    assert.deepEqual({ ...resolveOptions({ executable: 'bridge', env: process.env }).env }, { ...process.env });
    const timeouts = Object.assign(Object.create(null) as object, { requestMs: 1_000 });
    const env = Object.assign(Object.create(null) as object, { A: '1' });
    const lines: string[] = [];
    class Logger {
      warn(line: string) {
        lines.push(line);
      }
    }
    const resolved = resolveOptions(Object.assign(Object.create(null) as object, { executable: 'bridge', timeouts, env, logger: new Logger() }));
    assert.equal(resolved.timeouts.requestMs, 1_000);
    assert.deepEqual({ ...resolved.env }, { A: '1' });
    resolved.logger.warn?.('heard');
    assert.deepEqual(lines, ['heard']);
  });
});

describe('options read once', () => {
  test('a getter anywhere in the options, nested ones and list items too, is read once', () => {
    const reads = new Map<string, number>();
    /** An own, enumerable getter that counts its reads. */
    function counted<T extends object>(target: T, key: PropertyKey, name: string, value: unknown): T {
      Object.defineProperty(target, key, {
        enumerable: true,
        get: () => {
          reads.set(name, (reads.get(name) ?? 0) + 1);
          return value;
        },
      });
      return target;
    }
    const options = {
      executable: 'bridge',
      timeouts: counted({}, 'requestMs', 'timeouts.requestMs', 1_000),
      restart: counted(counted({}, 'maxRestarts', 'restart.maxRestarts', 2), 'withinMs', 'restart.withinMs', 60_000),
      env: counted({}, 'A', 'env.A', '1'),
      args: counted([] as string[], 0, 'args[0]', '--flag'),
      downloadDirs: counted([] as string[], 0, 'downloadDirs[0]', '/tmp/downloads'),
      allowedUrlSchemes: counted([] as string[], 0, 'allowedUrlSchemes[0]', 'https:'),
      logger: counted({}, 'info', 'logger.info', () => undefined),
    };
    counted(options, 'maxConcurrentDownloads', 'maxConcurrentDownloads', 2);
    const resolved = resolveOptions(options as unknown as StartBridgeOptions);
    assert.deepEqual(Object.fromEntries(reads), {
      'timeouts.requestMs': 1,
      'restart.maxRestarts': 1,
      'restart.withinMs': 1,
      'env.A': 1,
      'args[0]': 1,
      'downloadDirs[0]': 1,
      'allowedUrlSchemes[0]': 1,
      'logger.info': 1,
      maxConcurrentDownloads: 1,
    });
    assert.deepEqual(
      [resolved.timeouts.requestMs, resolved.restart?.maxRestarts, resolved.env?.A, resolved.args, resolved.downloadDirs, resolved.allowedUrlSchemes, resolved.maxConcurrentDownloads],
      [1_000, 2, '1', ['--flag'], [resolve('/tmp/downloads')], ['https:'], 2],
    );
  });
});
