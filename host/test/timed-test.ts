// node:test's test() with a time limit per test, so that a hang fails the test that hangs and
// names it, instead of cancelling its whole file.
import { test as nodeTest, type TestContext, type TestOptions } from 'node:test';

// The limits only end a test that hangs; they never measure how fast anything is. On this machine
// with the suite's files running side by side, the longest test (the demo, run twice against the
// real bridge) takes 10 s, and 30 s three times slower: the limit leaves room for a machine four
// times slower than that, and a file of tests under Wine beside busy cores. It is longer than
// three of the suite's waits (helpers.ts, waitBoundMs), so a wait that fails says what it
// waited for before the test's limit is reached.
const testLimitMs = 180_000;

/**
 * The limit of work slow by nature, done once before a file's tests in a hook of its own:
 * compiling TypeScript, packing and installing with npm. Here it takes up to a minute three
 * times slower, beside the other files.
 */
export const slowWorkLimitMs = 600_000;

type Body = (context: TestContext) => void | Promise<void>;

export function test(name: string, body: Body): Promise<void>;
export function test(name: string, options: TestOptions, body: Body): Promise<void>;
export function test(name: string, optionsOrBody: TestOptions | Body, maybeBody?: Body): Promise<void> {
  const [options, body] = typeof optionsOrBody === 'function' ? [{}, optionsOrBody] : [optionsOrBody, maybeBody!];
  return nodeTest(name, { timeout: testLimitMs, ...options }, body);
}
