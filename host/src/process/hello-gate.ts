import type { Socket } from 'node:net';
import { awaitHello, type Hello } from './pipe-handshake';

export interface HelloGateLimits {
  /** How long a connection may take to present its hello before it is closed. */
  helloMs: number;
  /** The most connections kept waiting for their hello; the oldest goes for a new one. */
  waiting: number;
}

/**
 * Any local process may connect to the pipe, and on Windows every connection holds an instance
 * of it until the host closes it: connections that have not shown the secret are kept briefly
 * and few at a time, so that impostors cannot stand between the bridge and the pipe.
 */
export const defaultHelloGateLimits: Readonly<HelloGateLimits> = { helloMs: 3_000, waiting: 64 };

/**
 * Hears out every connection until its first line: the first whose line is a hello with the
 * secret is handed to `accepted` with what it said, paused; every other is closed having been written nothing.
 */
export class HelloGate {
  /** In the order they came. */
  private readonly waiting = new Map<Socket, NodeJS.Timeout>();
  private closed = false;

  constructor(
    /** The start of the hello line, up to its secret (helloPrefix). */
    private readonly hello: Buffer,
    private readonly accepted: (socket: Socket, hello: Hello) => void,
    private readonly limits: HelloGateLimits = defaultHelloGateLimits,
  ) {}

  admit(socket: Socket): void {
    if (this.closed) {
      socket.destroy();
      return;
    }
    // The oldest has had the longest to speak; the bridge speaks as soon as it is in.
    for (const oldest of this.waiting.keys()) {
      if (this.waiting.size < this.limits.waiting) break;
      this.drop(oldest);
    }
    this.waiting.set(socket, setTimeout(() => this.drop(socket), this.limits.helloMs));
    void awaitHello(socket, this.hello).then((heard) => {
      this.forget(socket);
      if (heard === undefined) return;
      if (this.closed) socket.destroy();
      else {
        this.close();
        this.accepted(socket, heard);
      }
    });
  }

  /** Closes every connection still waiting, and each that comes later. */
  close(): void {
    this.closed = true;
    for (const socket of this.waiting.keys()) this.drop(socket);
  }

  /** Out of the count at once: its close is told only later. */
  private drop(socket: Socket): void {
    this.forget(socket);
    socket.destroy();
  }

  private forget(socket: Socket): void {
    clearTimeout(this.waiting.get(socket));
    this.waiting.delete(socket);
  }
}
