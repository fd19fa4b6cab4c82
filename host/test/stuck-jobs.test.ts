// A job the library will not end: a cancel it does not honour within the grace period, or a job
// that stalls, ends the bridge as a crash, and a new job works after the restart. Against the
// real bridge with the simulated library's hang faults, and against the scripted stand-in for
// what the simulated library cannot show (a check that never ends).
import assert from 'node:assert/strict';
import { mkdtemp, rm } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, afterEach, before, describe } from 'node:test';
import {
  BridgeClosedError,
  BridgeCrashError,
  BridgeStatusError,
  CancelIgnoredError,
  DriverUpdateError,
  JobStalledError,
  startBridge,
  UpdateState,
  type BridgeCrashInfo,
  type FetchLike,
  type JobOptions,
  type MorvaneBridge,
  type StartBridgeOptions,
  type UpdateJob,
  type UpdateStatus,
} from '../src';
import { defaultReleases, startCatalogueServer, type CatalogueServer } from '../src/dev/catalogue-server';
import { writeSimMachine, type SimFaults } from '../demo/sim-machine';
import type { FakeScript } from './fixtures/fake-bridge';
import { collect, delay, nextEvent, realBridgePath, realBridgeSkip, simulatorInit, startFakeBridge, waitBoundMs } from './helpers';
import { test } from './timed-test';

const adapterA = { vendorId: '10DE', deviceId: '2484' };
const releaseA = defaultReleases[0];
type Step = NonNullable<SimFaults['hangDuringUpdate']>;
/** The last report the host sees before the library hangs at each step. */
const lastStateBefore: Record<Step, number> = { download: UpdateState.Download, unzip: UpdateState.Unzip, install: UpdateState.Install };

function failure(promise: Promise<unknown>): Promise<unknown> {
  return promise.then(() => assert.fail('resolved'), (error: unknown) => error);
}

describe('a job the real library does not end', { skip: realBridgeSkip }, () => {
  let work: string;
  const open: { bridge: MorvaneBridge; site: CatalogueServer }[] = [];
  before(async () => {
    work = await mkdtemp(join(tmpdir(), 'stuck-jobs-'));
  });
  afterEach(async () => {
    for (const { bridge, site } of open.splice(0)) {
      await bridge.close();
      await site.close();
    }
  });
  after(() => rm(work, { recursive: true, force: true }));

  /**
   * A bridge with the restart policy whose library has these faults until its first crash: the
   * next process's init reads the machine file again, without them.
   */
  async function start(faults: SimFaults, options: Partial<StartBridgeOptions> = {}) {
    const folder = await mkdtemp(join(work, 'run-'));
    const machine = join(folder, 'machine.json');
    writeSimMachine(machine, faults);
    const site = await startCatalogueServer();
    const bridge = await startBridge({
      executable: realBridgePath,
      env: { MORVANE_SIM_MACHINE: machine },
      restart: { maxRestarts: 2, withinMs: 60_000 },
      ...options,
      timeouts: { requestMs: waitBoundMs, ...options.timeouts },
    });
    open.push({ bridge, site });
    bridge.once('crash', () => writeSimMachine(machine));
    await bridge.init(simulatorInit('stuck jobs', site.catalogueUrl, folder));
    await bridge.setDriverDownloadDir(join(folder, 'downloads'));
    return bridge;
  }

  /** Starts an update that hangs at the step, and resolves once the library says it hangs there. */
  async function hungUpdate(bridge: MorvaneBridge, step: Step, options: JobOptions = {}) {
    const hangs = nextEvent(bridge, 'log', (line) => line.includes(`simulated hang during ${step}`));
    const job = bridge.updateDisplayDeviceDriver(adapterA, options);
    await hangs;
    return job;
  }

  /** A new update on the restarted bridge runs to its end. */
  async function nextUpdateFinishes(bridge: MorvaneBridge) {
    const final = await bridge.updateDisplayDeviceDriver(adapterA).result();
    assert.equal(final.state, UpdateState.Finish);
    const devices = await bridge.getDisplayDevices();
    assert.equal(devices.find((device) => device.vendorId === adapterA.vendorId)?.driverVersion, releaseA.version);
  }

  function assertEndedFor(crash: BridgeCrashInfo, reason: BridgeCrashInfo['reason'], job: UpdateJob, limitMs: number) {
    assert.equal(crash.reason, reason);
    assert.deepEqual(crash.job, { id: job.id, method: 'updateDisplayDeviceDriver', device: adapterA });
    assert.equal(crash.limitMs, limitMs);
  }

  // Each way an app cancels, once per step; at the install step the library refuses the cancel.
  const cancels: { step: Step; by: string; cancel(bridge: MorvaneBridge, job: UpdateJob, controller: AbortController): Promise<unknown> }[] = [
    { step: 'download', by: 'its signal', cancel: async (_bridge, _job, controller) => controller.abort(new Error('the user gave up')) },
    { step: 'unzip', by: 'job.cancel()', cancel: (_bridge, job) => job.cancel() },
    { step: 'install', by: 'cancelUpdateDisplayDeviceDriver', cancel: (bridge) => bridge.cancelUpdateDisplayDeviceDriver(adapterA).catch((e: unknown) => e) },
  ];
  for (const { step, by, cancel } of cancels) {
    test(`a cancel by ${by} of an update hung at ${step} ends the bridge after the grace period; the next update finishes`, async () => {
      // The grace is short: what is measured is that the job ends after a cancel the library ignores.
      const graceMs = 300;
      const bridge = await start({ hangDuringUpdate: step }, { timeouts: { cancelGraceMs: graceMs } });
      const crashes = collect(bridge, 'crash');
      const restarted = nextEvent(bridge, 'restarted');
      const controller = new AbortController();
      const job = await hungUpdate(bridge, step, { signal: controller.signal });
      const firstPid = bridge.pid;
      const answer = await cancel(bridge, job, controller);
      if (step === 'install') assert.ok(answer instanceof BridgeStatusError && answer.code === -1004, String(answer));

      const error = await failure(job.result());
      assert.equal(await job.ended, undefined, 'the library sent a last report');
      if (by === 'its signal') {
        // An abort rejects at once with its reason; the crash tells why the library was ended.
        assert.equal((error as Error).message, 'the user gave up');
      } else {
        assert.ok(error instanceof CancelIgnoredError, String(error));
        assert.ok(error instanceof BridgeCrashError);
        assert.match(error.message, new RegExp(`^updateDisplayDeviceDriver job ${job.id}: the library did not honour the cancel within ${graceMs} ms, so the host ended the bridge \\(.+\\); a new bridge process starts as the restart policy allows`));
      }
      assert.equal(job.lastStatus?.state, lastStateBefore[step]);
      const [info] = await restarted;
      assert.equal(crashes.length, 1);
      assertEndedFor(info.crash, 'cancelIgnored', job, graceMs);
      assert.equal(info.crash.meaning, `the library did not honour the cancel of the update of 10DE:2484 (job ${job.id}) within ${graceMs} ms`);
      assert.notEqual(bridge.pid, firstPid);
      await nextUpdateFinishes(bridge);
    });
  }

  test('a cancel the library honours within the grace period restarts nothing', async () => {
    // Generous: the simulated library ends a cancelled step at once.
    const graceMs = 5_000;
    const warnings: string[] = [];
    const bridge = await start({ stepDelayMs: 200 }, { timeouts: { cancelGraceMs: graceMs }, logger: { warn: (line) => warnings.push(line) } });
    const crashes = collect(bridge, 'crash');
    const pid = bridge.pid;
    const job = bridge.updateDisplayDeviceDriver(adapterA);
    const error = await failure(
      (async () => {
        for await (const status of job) if (status.state === UpdateState.Unzip && status.progress === 0) await job.cancel();
      })(),
    );
    assert.ok(error instanceof DriverUpdateError && error.code === -1003, String(error));
    assert.equal((await job.ended)?.state, UpdateState.UnzipError);
    // Timers fire in the order they fall due: a grace timer left running would fire before this.
    await delay(graceMs + 500);
    assert.deepEqual(crashes, []);
    assert.deepEqual(warnings.filter((line) => line.includes('killing the bridge')), []);
    assert.equal(bridge.pid, pid);
    await nextUpdateFinishes(bridge);
  });

  for (const step of ['download', 'unzip', 'install'] as const) {
    test(`the stall limit ends an update hung at ${step}; the next update finishes`, async () => {
      // The simulated library runs its steps without pauses: nothing but the hang is quiet this long.
      const stallMs = 1_500;
      const bridge = await start({ hangDuringUpdate: step });
      const crash = nextEvent(bridge, 'crash');
      const restarted = nextEvent(bridge, 'restarted');
      const job = bridge.updateDisplayDeviceDriver(adapterA, { stallMs });
      const error = await failure(job.result());
      assert.ok(error instanceof JobStalledError, String(error));
      assert.match(error.message, new RegExp(`^updateDisplayDeviceDriver job ${job.id}: the job showed no sign of life for ${stallMs} ms, so the host ended the bridge`));
      assert.equal(job.lastStatus?.state, lastStateBefore[step]);
      assertEndedFor((await crash)[0], 'stalled', job, stallMs);
      await restarted;
      await nextUpdateFinishes(bridge);
    });
  }

  test('the stall limit leaves alone a slow download that keeps receiving bytes', async () => {
    // Beyond the host's own pauses on a starved machine (an answer to the library's HTTP request
    // took 2.4 s with each process getting a fifteenth of a core) and the 50 ms between the
    // pieces; below the 5 s after which a download reports again to the library even when its
    // percentage stands still, which the library passes on as a report of the job.
    const stallMs = 4_000;
    // The package arrives in small pieces 50 ms apart, without a length: its percentage never
    // moves, so the library reports only on that 5 s beat; in between, only bytes flow. The pieces
    // keep coming until the library has been quiet for longer than the limit, however long that
    // takes, then the rest comes at once.
    let lastReportAt = performance.now();
    const trickle: FetchLike = async (input, init) => {
      const response = await fetch(input, init);
      if (!input.endsWith('.mvpkg')) return response;
      const bytes = new Uint8Array(await response.arrayBuffer());
      const size = Math.ceil(bytes.length / 1_000);
      let offset = 0;
      const body = new ReadableStream<Uint8Array>({
        async pull(controller) {
          await new Promise((resolve) => setTimeout(resolve, 50));
          const quietLongEnough = performance.now() - lastReportAt > stallMs + 500;
          const end = quietLongEnough ? bytes.length : offset + size;
          controller.enqueue(bytes.subarray(offset, end));
          offset = end;
          if (offset >= bytes.length) controller.close();
        },
      });
      return new Response(body, { status: 200, headers: { 'content-type': 'application/octet-stream' } });
    };
    const bridge = await start({}, { fetch: trickle });
    const crashes = collect(bridge, 'crash');
    const reportedAt: [UpdateStatus, number][] = [];
    const job = bridge.updateDisplayDeviceDriver(adapterA, { stallMs });
    for await (const status of job) {
      lastReportAt = performance.now();
      reportedAt.push([status, lastReportAt]);
    }
    assert.equal(job.lastStatus?.state, UpdateState.Finish);
    assert.deepEqual(crashes, []);
    // The premise: a quiet stretch of reports longer than the limit, bridged by bytes alone.
    const longestQuiet = Math.max(...reportedAt.slice(1).map(([, at], index) => at - reportedAt[index][1]));
    assert.ok(longestQuiet > stallMs, `the longest time without a report was ${longestQuiet} ms`);
  });

  test('close() during the grace period ends the bridge and the job at once, as a close', async () => {
    // A grace far beyond the test's own limit: close() must not wait for it.
    const bridge = await start({ hangDuringUpdate: 'unzip' }, { timeouts: { cancelGraceMs: 600_000 } });
    const crashes = collect(bridge, 'crash');
    const job = await hungUpdate(bridge, 'unzip');
    await job.cancel();
    const closed = await bridge.close();
    assert.equal(closed, bridge.exitStatus);
    const error = await failure(job.result());
    assert.ok(error instanceof BridgeClosedError, String(error));
    assert.equal(await job.ended, undefined);
    assert.deepEqual(crashes, []);
  });
});

describe('a job the scripted bridge never ends', () => {
  const device = { vendorId: '10DE', deviceId: '1F08' };
  // Starts the job and answers its cancel, but never sends the job's end.
  const neverEnds: FakeScript = {
    methods: {
      checkDisplayDeviceDriver: [{ respond: { status: 0 } }],
      updateDisplayDeviceDriver: [{ respond: { status: 0 } }],
    },
  };

  const jobs: { name: string; options: Partial<StartBridgeOptions>; run(bridge: MorvaneBridge): Promise<unknown>; reason: BridgeCrashInfo['reason']; method: string; error: RegExp | undefined }[] = [
    {
      name: 'a check aborted by its signal',
      options: { timeouts: { cancelGraceMs: 200 } },
      run: (bridge) => bridge.checkDisplayDeviceDriver(device, { signal: AbortSignal.timeout(100) }),
      reason: 'cancelIgnored',
      method: 'checkDisplayDeviceDriver',
      // The caller's wait ends with the signal's reason, at once.
      error: undefined,
    },
    {
      name: 'a cancelled update',
      options: { timeouts: { cancelGraceMs: 200 } },
      run: (bridge) => {
        const job = bridge.updateDisplayDeviceDriver(device);
        void job.cancel();
        return job.result();
      },
      reason: 'cancelIgnored',
      method: 'updateDisplayDeviceDriver',
      error: /the library did not honour the cancel within 200 ms, so the host ended the bridge \(.+\); the bridge has no restart policy and stays ended: start a new one with startBridge\(\) to update again/,
    },
    {
      name: 'an update cancelled by the bridge\'s call, its ids in another letter case',
      options: { timeouts: { cancelGraceMs: 200 } },
      run: (bridge) => {
        const job = bridge.updateDisplayDeviceDriver(device);
        void bridge.cancelUpdateDisplayDeviceDriver({ vendorId: '10de', deviceId: '1f08' });
        return job.result();
      },
      reason: 'cancelIgnored',
      method: 'updateDisplayDeviceDriver',
      error: /the library did not honour the cancel within 200 ms/,
    },
    {
      name: 'a check with a stall limit',
      options: {},
      run: (bridge) => bridge.checkDisplayDeviceDriver(device, { stallMs: 200 }),
      reason: 'stalled',
      method: 'checkDisplayDeviceDriver',
      error: /the job showed no sign of life for 200 ms, so the host ended the bridge \(.+\); the bridge has no restart policy and stays ended: start a new one with startBridge\(\)/,
    },
  ];
  for (const { name, options, run, reason, method, error: expected } of jobs) {
    test(`${name} ends the bridge; without a restart policy it stays ended`, async () => {
      const bridge = await startFakeBridge(neverEnds, options);
      const crash = nextEvent(bridge, 'crash');
      const exit = nextEvent(bridge, 'exit');
      const error = await failure(run(bridge));
      if (expected === undefined) {
        assert.equal((error as Error).name, 'TimeoutError');
      } else {
        assert.ok(error instanceof (reason === 'stalled' ? JobStalledError : CancelIgnoredError), String(error));
        assert.match((error as Error).message, expected);
      }
      const [info] = await crash;
      assert.deepEqual([info.reason, info.job?.method, info.job?.device], [reason, method, device]);
      await exit;
      const later = await failure(bridge.getSdkVersion());
      assert.ok(later instanceof BridgeCrashError && !(later instanceof CancelIgnoredError), String(later));
      assert.equal(later.meaning, info.meaning);
    });
  }

  test('a check whose cancel the library honours after its abort restarts nothing', async () => {
    const result = { vendorId: '10DE', deviceId: '1F08', needUpdate: false, errorCode: -1003, errorMsg: 'cancelled' };
    const honours: FakeScript = {
      methods: {
        checkDisplayDeviceDriver: [{ respond: { status: 0 } }],
        cancelCheckDisplayDeviceDriver: [{ respond: { status: 0 } }, { jobEvent: { method: 'checkDisplayDeviceDriver', params: result } }],
      },
    };
    // Generous: the scripted library ends the check as it answers the cancel.
    const graceMs = 2_000;
    const bridge = await startFakeBridge(honours, { timeouts: { cancelGraceMs: graceMs } });
    const crashes = collect(bridge, 'crash');
    const ended = nextEvent(bridge, 'wire', (direction, line) => direction === 'in' && line.includes('"cancelled"'));
    const controller = new AbortController();
    const check = bridge.checkDisplayDeviceDriver(device, { signal: controller.signal });
    await nextEvent(bridge, 'wire', (direction, line) => direction === 'in' && line.includes('"response"'));
    controller.abort(new Error('closed the window'));
    await assert.rejects(check, /closed the window/);
    await ended;
    // Timers fire in the order they fall due: a grace timer left running would fire before this.
    await delay(graceMs + 500);
    assert.deepEqual(crashes, []);
    assert.equal(await bridge.getSdkVersion(), '9.8.7');
  });

  test('a stall limit that makes no sense is a TypeError before anything is sent', async () => {
    const bridge = await startFakeBridge(neverEnds);
    const wire = collect(bridge, 'wire');
    for (const stallMs of [-1, Number.NaN, '100' as unknown as number]) {
      await assert.rejects(bridge.checkDisplayDeviceDriver(device, { stallMs }), /^TypeError: stallMs must be/);
      await assert.rejects(bridge.updateDisplayDeviceDriver(device, { stallMs }).result(), /^TypeError: stallMs must be/);
    }
    assert.deepEqual(wire, []);
  });
});
