// node:test's test() with a time limit per test, so that a hang fails the test that hangs and
// names it, instead of cancelling its whole file.
import { test as nodeTest, type TestContext, type TestOptions } from 'node:test';

// The limits only end a test that hangs; they never measure how fast anything is. The longest
// tests (the restart policy giving up, the test-lease file, the demo) took up to 27 s with the
// machine three times slower and the suite's files side by side beside busy loops: this leaves
// room for a machine four times slower and busier still, and a file of tests under Wine beside
// busy cores. It is three of the suite's waits (helpers.ts, waitBoundMs), so a wait that fails
// says what it waited for before the test's limit is reached.
const testLimitMs = 180_000;

/**
 * The limit of work slow by nature, done once before a file's tests in a hook of its own:
 * compiling TypeScript, packing and installing with npm. With the machine three times slower
 * beside busy loops, the declarations' compile took 100 s and the package's pack and install
 * 140 s.
 */
export const slowWorkLimitMs = 600_000;

type Body = (context: TestContext) => void | Promise<void>;

export function test(name: string, body: Body): Promise<void>;
export function test(name: string, options: TestOptions, body: Body): Promise<void>;
export function test(name: string, optionsOrBody: TestOptions | Body, maybeBody?: Body): Promise<void> {
  const [options, body] = typeof optionsOrBody === 'function' ? [{}, optionsOrBody] : [optionsOrBody, maybeBody!];
  return nodeTest(name, { timeout: testLimitMs, ...options }, body);
}
