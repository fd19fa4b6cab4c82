// The life of one bridge process: its end waits for the last output, but not for ever, and
// killAfter kills only a process that outlives its limit.
import assert from 'node:assert/strict';
import type { ChildProcess } from 'node:child_process';
import { EventEmitter } from 'node:events';
import { describe } from 'node:test';
import { BridgeProcess } from '../src/process/bridge-process';
import { OutputTail } from '../src/process/output-tail';
import { delay } from './helpers';
import { test } from './timed-test';

/** Stands in for a child process: the test decides when it exits and when its pipes close. */
class FakeChild extends EventEmitter {
  exitCode: number | null = null;
  signalCode: NodeJS.Signals | null = null;
  readonly pid = 4242;
  readonly kills: string[] = [];
  kill(signal: NodeJS.Signals): boolean {
    this.kills.push(signal);
    if (this.exitCode === null && this.signalCode === null) this.exit(null, signal);
    return true;
  }
  exit(code: number | null, signal: NodeJS.Signals | null = null): void {
    this.exitCode = code;
    this.signalCode = signal;
    this.emit('exit', code, signal);
  }
}

function started(): { child: FakeChild; output: OutputTail; process: BridgeProcess } {
  const child = new FakeChild();
  const output = new OutputTail(1024);
  return { child, output, process: new BridgeProcess(child as unknown as ChildProcess, output) };
}

describe('the end of a bridge process', () => {
  test('holds the output that arrives between the exit and the close of its pipes', async () => {
    const { child, output, process } = started();
    output.append(Buffer.from('first words\n'));
    child.exit(3);
    output.append(Buffer.from('last words\n'));
    child.emit('close', 3, null);
    assert.deepEqual(await process.ended, { code: 3, signal: null, output: 'first words\nlast words\n' });
  });

  test('comes soon after the exit when the pipes stay open', async () => {
    // A grandchild that inherited the pipes may hold them open for good.
    const { child, process } = started();
    child.exit(0);
    // Waiting for a close that never comes would hold it until the test's own limit.
    assert.equal((await process.ended).code, 0);
  });

  test('is told also for a process that had exited before it was watched', async () => {
    const child = new FakeChild();
    child.exit(7);
    const process = new BridgeProcess(child as unknown as ChildProcess, new OutputTail(0));
    assert.equal((await process.ended).code, 7);
  });
});

describe('killAfter', () => {
  test('kills a process that has not ended within the limit', async () => {
    const { child, process } = started();
    process.killAfter(30);
    const info = await process.ended;
    assert.deepEqual(child.kills, ['SIGKILL']);
    assert.equal(info.signal, 'SIGKILL');
  });

  test('leaves alone a process that ended in time', async () => {
    const { child, process } = started();
    process.killAfter(100);
    child.exit(109);
    child.emit('close', 109, null);
    await process.ended;
    await delay(200);
    assert.deepEqual(child.kills, []);
  });
});
