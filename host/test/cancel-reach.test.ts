// What a cancel reaches. The library's cancel requests name only the adapter, so a job's handle
// cancels its own job: once the job has ended it sends nothing (the adapter may be running the
// next job by then), and the grace period starts only for the job whose cancel was sent.
import assert from 'node:assert/strict';
import { describe } from 'node:test';
import { UpdateState } from '../src';
import type { FakeScript } from './fixtures/fake-bridge';
import { collect, delay, nextEvent, startFakeBridge } from './helpers';
import { test } from './timed-test';

const device = { vendorId: '10DE', deviceId: '1F08' };

/** An update's report as the library sends it. */
function status(state: number, errorCode = 0): Record<string, unknown> {
  return { ...device, state, stateString: `state-${state}`, progress: 0, errorCode, errorMsg: '' };
}

const cancelled = status(UpdateState.DownloadError, -1003);

/** A wire line of the host's that asks for one of these methods. */
function sent(lines: [string, string][], method: string): string[] {
  return lines.filter(([direction, line]) => direction === 'out' && line.includes(`"method":"${method}"`)).map(([, line]) => line);
}

describe('a job handle cancels its own job only', () => {
  test("cancel() of an update that has ended sends nothing, and the adapter's next update runs on to its end", async () => {
    const script: FakeScript = {
      calls: {
        updateDisplayDeviceDriver: [
          [{ respond: { status: 0 } }, { event: status(UpdateState.Download) }],
          [{ respond: { status: 0 } }, { event: status(UpdateState.Download) }],
        ],
      },
      methods: {
        // As the library does: the cancel ends the update the adapter runs now, whichever it is.
        cancelUpdateDisplayDeviceDriver: [{ respond: { status: 0 } }, { jobEvent: { method: 'updateDisplayDeviceDriver', params: cancelled } }],
        getSdkVersion: [{ jobEvent: { method: 'updateDisplayDeviceDriver', params: status(UpdateState.Finish) } }, { respond: { status: 0, data: '9.8.7' } }],
      },
    };
    // A grace far shorter than the test: one armed for the second update would end the bridge.
    const bridge = await startFakeBridge(script, { timeouts: { cancelGraceMs: 300 } });
    const crashes = collect(bridge, 'crash');
    const controller = new AbortController();
    const first = bridge.updateDisplayDeviceDriver(device, { signal: controller.signal });
    await nextEvent(bridge, 'wire', (direction, line) => direction === 'in' && line.includes('"event"'));
    controller.abort(new Error('the user closed the window'));
    assert.equal((await first.ended)?.errorCode, -1003);

    const wire = collect(bridge, 'wire');
    const second = bridge.updateDisplayDeviceDriver(device);
    await nextEvent(bridge, 'wire', (direction, line) => direction === 'in' && line.includes(`"id":"${second.id}"`) && line.includes('"event"'));
    await first.cancel();
    await first[Symbol.asyncDispose]();
    assert.deepEqual(sent(wire, 'cancelUpdateDisplayDeviceDriver'), []);
    // The grace a cancel would have armed for the second update has passed: timers fire in the
    // order they fall due.
    await delay(1_000);
    assert.equal(await bridge.getSdkVersion(), '9.8.7');
    assert.equal((await second.result()).state, UpdateState.Finish);
    assert.deepEqual(crashes, []);
    await bridge.close();
  });

  const checkCancels: [string, (bridge: Awaited<ReturnType<typeof startFakeBridge>>, controller: AbortController) => Promise<unknown>][] = [
    ['aborted by its signal', async (_bridge, controller) => controller.abort(new Error('the user closed the window'))],
    ["cancelled by the bridge's call", (bridge) => bridge.cancelCheckDisplayDeviceDriver(device)],
  ];
  for (const [name, cancel] of checkCancels) {
    test(`a check ${name} leaves the grace of an update of the same adapter unarmed`, async () => {
      const checkResult = { ...device, needUpdate: false, errorCode: -1003, errorMsg: 'cancelled' };
      const script: FakeScript = {
        methods: {
          updateDisplayDeviceDriver: [{ respond: { status: 0 } }, { event: status(UpdateState.Download) }],
          checkDisplayDeviceDriver: [{ respond: { status: 0 } }],
          cancelCheckDisplayDeviceDriver: [{ respond: { status: 0 } }, { jobEvent: { method: 'checkDisplayDeviceDriver', params: checkResult } }],
          getSdkVersion: [{ jobEvent: { method: 'updateDisplayDeviceDriver', params: status(UpdateState.Finish) } }, { respond: { status: 0, data: '9.8.7' } }],
        },
      };
      const graceMs = 300;
      const bridge = await startFakeBridge(script, { timeouts: { cancelGraceMs: graceMs } });
      const crashes = collect(bridge, 'crash');
      const update = bridge.updateDisplayDeviceDriver(device);
      await nextEvent(bridge, 'wire', (direction, line) => direction === 'in' && line.includes('"event"'));
      const controller = new AbortController();
      const check = bridge.checkDisplayDeviceDriver(device, { signal: controller.signal }).catch((error: unknown) => error);
      await nextEvent(bridge, 'wire', (direction, line) => direction === 'in' && line.includes('"response"') && line.includes('checkDisplayDeviceDriver'));
      const checkEnded = nextEvent(bridge, 'wire', (direction, line) => direction === 'in' && line.includes('"cancelled"'));
      await cancel(bridge, controller);
      await checkEnded;
      await check;
      // Well past the grace: an update whose grace had started would have ended the bridge by now.
      await delay(graceMs + 700);
      assert.deepEqual(crashes, []);
      assert.equal(await bridge.getSdkVersion(), '9.8.7');
      assert.equal((await update.result()).state, UpdateState.Finish);
      await bridge.close();
    });
  }
});
