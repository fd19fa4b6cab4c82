// A failed test must not leave a fixture process running: its test file would never end, and
// `npm test` with it.
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { readdirSync, readFileSync } from 'node:fs';
import { mkdtemp, rm } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { eventually, isRunning, waitBoundMs } from './helpers';
import { test } from './timed-test';

/** The fake bridges' pids, from the reports they wrote. */
function reportedPids(reports: string): number[] {
  return readdirSync(reports)
    .filter((name) => name.endsWith('.json'))
    .map((name) => (JSON.parse(readFileSync(join(reports, name), 'utf8')) as { pid: number }).pid);
}

test('a test file that fails while its fixture processes run still ends, and they end with it', async () => {
  const reports = await mkdtemp(join(tmpdir(), 'left-processes-'));
  try {
    const { NODE_TEST_CONTEXT: _, ...env } = process.env;
    const run = await new Promise<{ signal: NodeJS.Signals | null; stdout: string }>((resolve) =>
      execFile(process.execPath, [join(__dirname, 'fixtures', 'leaves-processes.js')], { env: { ...env, LEFT_REPORTS: reports }, timeout: 2 * waitBoundMs }, (error, stdout) =>
        resolve({ signal: error?.signal ?? null, stdout }),
      ),
    );
    assert.equal(run.signal, null, `the test file did not end by itself:\n${run.stdout}`);
    assert.match(run.stdout, /failed on purpose/);
    assert.equal(reportedPids(reports).length, 3);
    await eventually(() => reportedPids(reports).every((pid) => !isRunning(pid)));
  } finally {
    for (const pid of reportedPids(reports)) if (isRunning(pid)) process.kill(pid, 'SIGKILL');
    await rm(reports, { recursive: true, force: true });
  }
});
