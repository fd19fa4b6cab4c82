import { crashMeaning } from './crash-meaning';
import { BridgeCrashError, CancelIgnoredError, JobStalledError, type BridgeCrashInfo, type BridgeExitInfo } from '../errors';
import { bridgeExitCodeName } from './exit-codes';
import type { JobEndCause, JobRef } from '../answers/job-watch';

/**
 * Names an end of the bridge that close() did not ask for. `hungForMs` is set when the hang
 * watchdog killed it, `jobEnd` when the host ended it for a job the library did not end.
 */
export function crashInfoOf(info: BridgeExitInfo, hungForMs?: number, jobEnd?: JobEndCause): BridgeCrashInfo {
  if (hungForMs !== undefined) {
    return { ...info, reason: 'hung', meaning: `hung: no output for ${hungForMs} ms with a request waiting` };
  }
  if (jobEnd !== undefined) {
    const { kind, job, limitMs } = jobEnd;
    const meaning =
      kind === 'cancelIgnored'
        ? `the library did not honour the cancel of ${describeJob(job)} within ${limitMs} ms`
        : `${describeJob(job)} showed no sign of life for ${limitMs} ms`;
    return { ...info, reason: kind, meaning, job, limitMs };
  }
  const reason = info.signal !== null ? 'signal' : 'exit';
  const known = crashMeaning(info.code, info.signal);
  if (known !== undefined) return { ...info, reason, meaning: known };
  if (info.signal !== null) return { ...info, reason, meaning: `ended by ${info.signal}` };
  const name = bridgeExitCodeName(info.code);
  const meaning = name === undefined ? `exited by itself with code ${info.code}` : `the bridge lost its pipe (${name})`;
  return { ...info, reason, meaning };
}

/**
 * The error for what waited for the bridge when it crashed: the job the host ended the bridge
 * for learns why, everything else that it crashed. `restarts`: whether a restart policy may
 * bring the bridge back.
 */
export function crashErrorFor(crash: BridgeCrashInfo, context: string, jobId: string | undefined, restarts: boolean): BridgeCrashError {
  if (jobId === undefined || crash.job?.id !== jobId) return new BridgeCrashError(crash, context);
  const limitMs = crash.limitMs!;
  return crash.reason === 'cancelIgnored'
    ? new CancelIgnoredError(crash, context, limitMs, restarts)
    : new JobStalledError(crash, context, limitMs, restarts);
}

/** "the update of 10DE:2484 (job 3)" */
export function describeJob(job: JobRef): string {
  const kind = job.method === 'updateDisplayDeviceDriver' ? 'update' : 'check';
  return `the ${kind} of ${job.device.vendorId}:${job.device.deviceId} (job ${job.id})`;
}
