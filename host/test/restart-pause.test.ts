// The pause before each restart: it doubles while crashes come close together, up to its
// longest, starts over after a healthy run, is named in the `restarted` event, and close() ends
// it at once. Against the scripted stand-in for the bridge (test/fixtures/fake-bridge.ts), which
// here crashes as soon as it is connected.
import assert from 'node:assert/strict';
import { mkdtemp, rm } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { performance } from 'node:perf_hooks';
import { after, before, describe } from 'node:test';
import type { MorvaneBridge } from '../src';
import { RestartPauses } from '../src/restarts/restart-pause';
import type { RestartPolicy } from '../src/wire/options';
import type { FakeScript } from './fixtures/fake-bridge';
import { readRecord } from './fixtures/fake-record';
import { delay, nextEvent, startFakeBridge } from './helpers';
import { test } from './timed-test';

// Soon after the hello, yet late enough that the host has taken the hello and the start has
// succeeded even on a slow machine: a start that fails would end the restarts instead.
const crashAtOnce: FakeScript = { onConnect: [{ sleep: 300 }, { exit: 3 }] };

let work: string;
before(async () => {
  work = await mkdtemp(join(tmpdir(), 'restart-pause-'));
});
after(() => rm(work, { recursive: true, force: true }));

let records = 0;
function recordFile(): string {
  records += 1;
  return join(work, `record-${records}.jsonl`);
}

/** When each crash was seen and each restart came, by performance.now(). */
function watch(bridge: MorvaneBridge) {
  const crashes: number[] = [];
  const restarts: { at: number; pauseMs: number; attempt: number }[] = [];
  bridge.on('crash', () => crashes.push(performance.now()));
  bridge.on('restarted', (info) => restarts.push({ at: performance.now(), pauseMs: info.pauseMs, attempt: info.attempt }));
  return { crashes, restarts };
}

describe('the pause between restarts', () => {
  test('the pauses double from pauseMs up to maxPauseMs and start over after a healthy run', () => {
    const cases: { name: string; ranMs: number[]; pauses: number[] }[] = [
      { name: 'crashes close together', ranMs: [10, 10, 10, 10, 10], pauses: [500, 1_000, 2_000, 2_000, 2_000] },
      { name: 'a healthy run in between', ranMs: [10, 10, 60_000, 10], pauses: [500, 1_000, 500, 1_000] },
      { name: 'just short of healthy', ranMs: [10, 59_999], pauses: [500, 1_000] },
    ];
    for (const { name, ranMs, pauses } of cases) {
      const policy = new RestartPauses({ pauseMs: 500, maxPauseMs: 2_000, healthyRunMs: 60_000 });
      assert.deepEqual(ranMs.map((ran) => policy.before(ran)), pauses, name);
    }
    const none = new RestartPauses({ pauseMs: 0, maxPauseMs: 0, healthyRunMs: 60_000 });
    assert.deepEqual([none.before(1), none.before(1)], [0, 0]);
  });

  test('a bridge that crashes at once is started again only after each promised pause', async () => {
    const record = recordFile();
    const restart: RestartPolicy = { maxRestarts: 4, withinMs: 600_000, pauseMs: 200, maxPauseMs: 800 };
    const bridge = await startFakeBridge(crashAtOnce, { restart, env: { FAKE_BRIDGE_RECORD: record } });
    const { crashes, restarts } = watch(bridge);
    const gaveUp = nextEvent(bridge, 'gaveUp');
    await gaveUp;
    // A restart that crashes before it has its init again is still a start: the record tells
    // every start; the events tell the pauses that came before them.
    const starts = readRecord(record).filter((line) => line.start !== undefined);
    assert.equal(starts.length, 5);
    assert.equal(crashes.length, 5);
    // From one crash to the next lie the pause, the next start and its life: never shorter than
    // the pause promised, however slow the machine.
    const promised = [200, 400, 800, 800];
    for (let index = 0; index < promised.length; index += 1) {
      const gap = crashes[index + 1] - crashes[index];
      assert.ok(gap >= promised[index], `crash ${index + 1} to ${index + 2}: ${gap.toFixed(0)} ms, under the pause of ${promised[index]} ms`);
    }
    // Restarts that got as far as their init again name their pause.
    for (const { pauseMs, attempt } of restarts) assert.equal(pauseMs, promised[attempt - 1]);
    await bridge.close();
  });

  test('the restarted event names the pause, the default being 500 ms', async () => {
    const record = recordFile();
    const script: FakeScript = { methods: { getSdkVersion: [{ exit: 3 }] }, afterRestart: {} };
    const bridge = await startFakeBridge(script, { restart: { maxRestarts: 1, withinMs: 60_000 }, env: { FAKE_BRIDGE_RECORD: record } });
    const crash = nextEvent(bridge, 'crash');
    const restarted = nextEvent(bridge, 'restarted');
    await bridge.getSdkVersion().catch(() => undefined);
    await crash;
    const crashedAt = performance.now();
    const [info] = await restarted;
    assert.equal(info.pauseMs, 500);
    assert.ok(performance.now() - crashedAt >= 500, 'restarted before its pause');
    assert.equal(await bridge.getSdkVersion(), '9.8.7');
    await bridge.close();
  });

  test('close() during a pause ends it at once, and no process is started', async () => {
    const record = recordFile();
    const bridge = await startFakeBridge(crashAtOnce, {
      restart: { maxRestarts: 3, withinMs: 60_000, pauseMs: 60_000, maxPauseMs: 60_000 },
      env: { FAKE_BRIDGE_RECORD: record },
    });
    const restarts = watch(bridge).restarts;
    // The pause has begun by the time the crash's listeners have run.
    await nextEvent(bridge, 'crash');
    const began = performance.now();
    await bridge.close();
    // Far less than the pause: close() did not wait it out.
    assert.ok(performance.now() - began < 30_000, `close() took ${(performance.now() - began).toFixed(0)} ms`);
    await delay(200);
    assert.equal(readRecord(record).filter((line) => line.start !== undefined).length, 1);
    assert.deepEqual(restarts, []);
  });

  test('wrong pause options are refused', async () => {
    const cases: [string, RestartPolicy, RegExp][] = [
      ['negative', { maxRestarts: 1, withinMs: 1_000, pauseMs: -1 }, /^restart\.pauseMs must be a finite number/],
      ['endless', { maxRestarts: 1, withinMs: 1_000, maxPauseMs: Infinity }, /^restart\.maxPauseMs must be a finite number/],
      ['not a number', { maxRestarts: 1, withinMs: 1_000, healthyRunMs: '5' as unknown as number }, /^restart\.healthyRunMs must be/],
      ['longest under the first', { maxRestarts: 1, withinMs: 1_000, pauseMs: 2_000, maxPauseMs: 1_000 }, /^restart\.maxPauseMs must not be shorter/],
    ];
    for (const [name, restart, message] of cases) {
      await assert.rejects(startFakeBridge({}, { restart }), (error: Error) => error instanceof TypeError && message.test(error.message), name);
    }
  });
});
