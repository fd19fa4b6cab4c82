// Another local process that reaches the pipe before the bridge, or alongside it: on Windows any
// process can list pipe names. It must get no byte, and the bridge must still get its session.
// The impostor learns the pipe's name from a launcher (fixtures/held-launcher.ts) that holds the
// bridge back until the impostor has had its turn.
import assert from 'node:assert/strict';
import { existsSync } from 'node:fs';
import { mkdtemp, readFile, rm, writeFile } from 'node:fs/promises';
import { connect } from 'node:net';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { after, before, describe } from 'node:test';
import { test } from './timed-test';
import { BridgeStatusError, MorvaneBridgeError, startBridge, type MorvaneBridge, type StartBridgeOptions } from '../src';
import { delay, eventually, fakeBridgePath, realBridgePath, realBridgeSkip, waitBoundMs, within } from './helpers';

const launcherPath = join(__dirname, 'fixtures', 'held-launcher.js');

/** A client of the pipe that records every byte the host sends it. */
function impostor(pipe: string, send: string | undefined, end = false) {
  const received: Buffer[] = [];
  const socket = connect(pipe);
  socket.on('data', (chunk: Buffer) => received.push(chunk));
  // The host may close it while it writes.
  socket.on('error', () => undefined);
  const connected = new Promise<void>((resolve) => socket.once('connect', () => resolve()));
  const closed = new Promise<void>((resolve) => socket.once('close', () => resolve()));
  if (send !== undefined) socket.write(send);
  if (end) socket.end();
  return { received, connected, closed, socket };
}

const anotherSecret = 'ab'.repeat(32);
const impostors: { name: string; send?: string; end?: boolean; refusedAlone: boolean }[] = [
  { name: 'connects first and sends nothing', refusedAlone: false },
  {
    name: 'sends a hello line with the wrong secret',
    send: `${JSON.stringify({ type: 'hello', from: 'client', to: 'host', secret: anotherSecret })}\n`,
    refusedAlone: true,
  },
  { name: 'sends a line too long for a hello, without a line feed', send: 'x'.repeat(4096), refusedAlone: true },
  { name: 'sends a short line', send: '{"type":"hello"}\n', refusedAlone: true },
  { name: 'sends part of a line and ends', send: '{"type":"hello","from":"cli', end: true, refusedAlone: true },
];

const bridges: { name: string; command: string[]; skip: string | false }[] = [
  { name: 'the fake bridge', command: [process.execPath, fakeBridgePath], skip: false },
  { name: 'the real bridge', command: [realBridgePath], skip: realBridgeSkip },
];

/**
 * Starts a bridge behind the held launcher, which writes the pipe's name to `pipeFile` and starts
 * the bridge only once `goFile` exists.
 */
async function startHeld(bridgeKind: (typeof bridges)[number], timeouts: StartBridgeOptions['timeouts']) {
  const folder = await mkdtemp(join(work, 'run-'));
  const pipeFile = join(folder, 'pipe');
  const goFile = join(folder, 'go');
  const starting = startBridge({
    executable: process.execPath,
    args: [launcherPath, ...bridgeKind.command],
    env: { HELD_LAUNCHER_PIPE_FILE: pipeFile, HELD_LAUNCHER_GO_FILE: goFile },
    timeouts,
  });
  return { starting, pipeFile, goFile };
}

let work: string;
before(async () => {
  work = await mkdtemp(join(tmpdir(), 'pipe-impostor-'));
});
after(() => rm(work, { recursive: true, force: true }));

for (const bridgeKind of bridges) {
  describe(`an impostor on the pipe, with ${bridgeKind.name}`, { skip: bridgeKind.skip }, () => {
    for (const { name, send, end, refusedAlone } of impostors) {
      test(`one that ${name} gets no byte, and the bridge its session`, async () => {
        const { starting, pipeFile, goFile } = await startHeld(bridgeKind, { connectMs: waitBoundMs, requestMs: waitBoundMs, closeMs: 2_000 });
        let bridge: MorvaneBridge | undefined;
        try {
          await eventually(() => existsSync(pipeFile));
          const pipe = await readFile(pipeFile, 'utf8');
          const intruder = impostor(pipe, send, end);
          await within(intruder.connected, 'the impostor did not connect');
          if (refusedAlone) await within(intruder.closed, 'the impostor was not turned away');

          await writeFile(goFile, '');
          bridge = await starting;
          const answer = await bridge.getSdkVersion().catch((error: unknown) => error);
          assert.ok(typeof answer === 'string' || answer instanceof BridgeStatusError, String(answer));

          await within(intruder.closed, 'the impostor was not closed once the bridge was in');
          assert.equal(Buffer.concat(intruder.received).length, 0, 'bytes reached the impostor');
        } finally {
          await writeFile(goFile, '');
          await (bridge ?? (await starting.catch(() => undefined)))?.close();
        }
      });
    }
  });
}

// On Windows every connection holds an instance of the pipe until the host closes it: a flood of
// them once took every free instance just as the bridge connected, and the start failed with a
// busy pipe. The bridge now waits for an instance, and the host keeps impostors briefly and few.
for (const bridgeKind of bridges) {
  describe(`a flood of silent connections, with ${bridgeKind.name}`, { skip: bridgeKind.skip }, () => {
    test('hundreds opened just before and while the bridge connects: it gets its session, they no byte', async () => {
      const { starting, pipeFile, goFile } = await startHeld(bridgeKind, { connectMs: 60_000, requestMs: 30_000, closeMs: 5_000 });
      let settled = false;
      void starting.then(() => (settled = true), () => (settled = true));
      const intruders: ReturnType<typeof impostor>[] = [];
      const open = (count: number) => {
        for (let index = 0; index < count; index += 1) intruders.push(impostor(pipe, undefined));
      };
      let bridge: MorvaneBridge | undefined;
      let pipe = '';
      try {
        await eventually(() => existsSync(pipeFile));
        pipe = await readFile(pipeFile, 'utf8');
        open(200);
        await writeFile(goFile, '');
        // While the launcher starts the bridge and the bridge connects.
        while (!settled && intruders.length < 1_000) {
          open(25);
          await delay(20);
        }
        bridge = await starting;
        assert.equal(await bridge.getSdkVersion().then(() => 'answered', (error: unknown) => error instanceof BridgeStatusError ? 'answered' : String(error)), 'answered');
        await within(Promise.all(intruders.map((intruder) => intruder.closed)), 'an impostor was not closed');
        assert.equal(Buffer.concat(intruders.flatMap((intruder) => intruder.received)).length, 0, 'bytes reached an impostor');
      } finally {
        await writeFile(goFile, '');
        for (const intruder of intruders) intruder.socket.destroy();
        await (bridge ?? (await starting.catch(() => undefined)))?.close();
      }
    });
  });
}

/** Polls until the check passes (true), or until `settled` has settled with the check still failing (false). */
async function checkBefore(check: () => boolean, settled: Promise<unknown>): Promise<boolean> {
  let done = false;
  const mark = () => {
    done = true;
  };
  settled.then(mark, mark);
  for (;;) {
    const wasDone = done;
    if (check()) return true;
    if (wasDone) return false;
    await delay(20);
  }
}

/**
 * Starts a bridge that never connects, with the given connect limit, and puts an impostor on its
 * pipe once it has reported the pipe's name. The limit counts from the child's start, and a
 * Node child under Wine on a busy machine may take longer than the limit to start and report:
 * then the round shows nothing (undefined), and is tried with a longer limit.
 */
async function impostorUntilTheConnectLimit(connectMs: number) {
  const report = join(work, `never-${connectMs}.json`);
  const starting = startBridge({
    executable: process.execPath,
    args: [fakeBridgePath],
    env: { FAKE_BRIDGE_SCRIPT: JSON.stringify({ neverConnect: true }), FAKE_BRIDGE_REPORT: report },
    timeouts: { connectMs },
  });
  const failure = starting.then(
    (bridge) => bridge.close().then(() => assert.fail('started')),
    (error: unknown) => error,
  );
  // A round overtaken by the child's start ends on the limit all the same, and on nothing else.
  const overtaken = async () => {
    const error = await failure;
    if (!(error instanceof MorvaneBridgeError && /did not connect within/.test(error.message))) throw error;
    return undefined;
  };
  if (!(await checkBefore(() => existsSync(report), failure))) return overtaken();
  const { pipe } = JSON.parse(await readFile(report, 'utf8')) as { pipe: string };
  const intruder = impostor(pipe, undefined);
  const connectedFirst = await Promise.race([intruder.connected.then(() => true), failure.then(() => false)]);
  if (!connectedFirst) {
    intruder.socket.destroy();
    return overtaken();
  }
  return { error: await failure, intruder, pipe };
}

describe('an impostor and a bridge that never connects', () => {
  test('the start fails on the connect limit, and the impostor is closed having got no byte', async () => {
    for (let connectMs = 1_000; connectMs <= 16_000; connectMs *= 2) {
      const round = await impostorUntilTheConnectLimit(connectMs);
      if (round === undefined) continue;
      const { error, intruder, pipe } = round;
      assert.ok(error instanceof MorvaneBridgeError, String(error));
      assert.match(error.message, new RegExp(`did not connect within ${connectMs} ms`));
      await within(intruder.closed, 'the impostor was not closed');
      assert.equal(Buffer.concat(intruder.received).length, 0);
      if (process.platform !== 'win32') assert.equal(existsSync(dirname(pipe)), false);
      return;
    }
    assert.fail('the child never reported its pipe before the connect limit, up to 16 s');
  });
});
