import { randomBytes, timingSafeEqual } from 'node:crypto';
import type { Socket } from 'node:net';

/**
 * The environment variable that can hand the bridge the secret of its pipe. The package never
 * sets it, and takes it out of what it gives the bridge: the secret goes on standard input.
 */
export const pipeSecretVariable = 'MORVANE_PIPE_SECRET';

/** Set to 1, it tells the bridge to read the secret as the first line of its standard input. */
export const secretOnStdinVariable = 'MORVANE_PIPE_SECRET_ON_STDIN';

/** A fresh secret for one pipe: 32 random bytes as 64 lowercase hex digits. */
export function newPipeSecret(): string {
  return randomBytes(32).toString('hex');
}

/**
 * The start of the line that the bridge must send first to be taken as the host's child: the
 * hello with the secret, up to and without the members that follow it.
 */
export function helloPrefix(secret: string): Buffer {
  const line = JSON.stringify({ type: 'hello', from: 'client', to: 'host', secret });
  return Buffer.from(line.slice(0, -1));
}

/** The whole hello line, line feed included, of a bridge of `version`. */
export function helloLine(secret: string, version: string): Buffer {
  return Buffer.from(`${JSON.stringify({ type: 'hello', from: 'client', to: 'host', secret, version })}\n`);
}

/** The most a hello line may carry after its secret (the version member and the closing brace). */
export const maxHelloTailBytes = 256;

/** A hello that presented the secret; `version` is undefined when the line carries none. */
export interface Hello {
  version: string | undefined;
}

const lineFeed = 0x0a;

/** The version member of the line's tail after the secret, or undefined when it has none. */
function versionOf(prefix: Buffer, tail: Buffer): string | undefined {
  try {
    const message: unknown = JSON.parse(Buffer.concat([prefix, tail]).toString('utf8'));
    const version = (message as { version?: unknown }).version;
    return typeof version === 'string' ? version : undefined;
  } catch {
    return undefined;
  }
}

/**
 * Waits for a connection's first line, writing nothing. Its start is compared with `prefix` (see
 * helloPrefix) byte for byte; the rest of the line, at most maxHelloTailBytes, is read for the
 * bridge's version. Resolves the hello once the line is whole: the socket is then paused, with any
 * bytes that came after the line put back to be read next. Resolves undefined, having destroyed
 * the socket, for a first line that does not start with the prefix or whose tail is too long, an
 * early end or a failure; a socket destroyed by the caller while it waits also resolves
 * undefined. At most `prefix.length + maxHelloTailBytes` bytes are kept while waiting.
 */
export function awaitHello(socket: Socket, prefix: Buffer): Promise<Hello | undefined> {
  return new Promise((resolve) => {
    let received = Buffer.alloc(0);
    let tail = Buffer.alloc(0);
    const finish = (hello: Hello | undefined, rest?: Buffer) => {
      const matched = hello !== undefined;
      socket.off('data', onData);
      socket.off('end', refuse);
      socket.off('error', refuse);
      socket.off('close', refuse);
      if (matched) {
        socket.pause();
        if (rest !== undefined && rest.length > 0) socket.unshift(rest);
      } else {
        // Errors after the refusal have no one to tell.
        socket.on('error', () => undefined);
        socket.destroy();
      }
      resolve(hello);
    };
    const refuse = () => finish(undefined);
    const onTail = (chunk: Buffer) => {
      const end = chunk.indexOf(lineFeed);
      const piece = end < 0 ? chunk : chunk.subarray(0, end);
      if (tail.length + piece.length > maxHelloTailBytes) return refuse();
      tail = Buffer.concat([tail, piece]);
      if (end >= 0) finish({ version: versionOf(prefix, tail) }, chunk.subarray(end + 1));
    };
    let prefixMatched = false;
    const onData = (chunk: Buffer) => {
      if (prefixMatched) return onTail(chunk);
      const wanted = prefix.length - received.length;
      received = Buffer.concat([received, chunk.subarray(0, wanted)]);
      if (received.length < prefix.length) {
        // A line that ends before the prefix has no chance to match.
        if (received.includes(lineFeed)) refuse();
        return;
      }
      if (!timingSafeEqual(received, prefix)) return refuse();
      prefixMatched = true;
      onTail(chunk.subarray(wanted));
    };
    socket.on('data', onData);
    socket.once('end', refuse);
    socket.once('error', refuse);
    socket.once('close', refuse);
  });
}
