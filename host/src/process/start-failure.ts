// What a failed start of the bridge says: the cause as the system gives it, and what to do.
import { MorvaneBridgeError } from '../errors';

/** The system could not start the executable at all (the child's 'error' event). */
export function spawnFailure(executable: string, error: NodeJS.ErrnoException): MorvaneBridgeError {
  const advice =
    error.code === 'EACCES'
      ? `: the system refused to run it (permission denied). Either the file lacks its execute permission ` +
        `(an unzip or a copy may drop it: chmod +x ${executable}), or it lies on a file system mounted noexec ` +
        '(some /tmp and home mounts are): put it on one that allows programs'
      : '';
  return new MorvaneBridgeError(`cannot start ${executable}: ${error.message}${advice}`, { cause: error });
}

/**
 * How a bridge that ended while starting is told: no hello came. `connected`: connections came on
 * the pipe but none presented the secret. Any process may connect, so that is no proof the bridge
 * did; but a bridge that connects without presenting the secret is one that did not get it.
 */
export function endedBeforeHello(connected: boolean): (end: string) => string {
  if (!connected) return (end) => `the bridge ended with ${end} before it connected to the pipe: no hello came`;
  return (end) =>
    `the bridge ended with ${end} and no hello with the secret came: connections came on the pipe but presented ` +
    'none. A bridge that connects without presenting the secret did not get it: it reads the secret as the first ' +
    'line of its standard input, and a driver library whose start-up code reads standard input takes it first';
}
