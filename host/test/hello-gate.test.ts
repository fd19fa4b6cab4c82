// How the host hears out the connections to its pipe before one has shown the secret: each for a
// short while, a bounded number at once, the oldest going first; over TCP here, as the gate sees
// only sockets.
import assert from 'node:assert/strict';
import { once } from 'node:events';
import { createServer, connect, type AddressInfo, type Server, type Socket } from 'node:net';
import { describe, type TestContext } from 'node:test';
import { HelloGate, type HelloGateLimits } from '../src/process/hello-gate';
import { helloLine, helloPrefix, newPipeSecret } from '../src/process/pipe-handshake';
import { within } from './helpers';
import { test } from './timed-test';

const secret = newPipeSecret();
const hello = helloLine(secret, '1.0.0');
const aLongTime = 3_600_000;

interface Client {
  socket: Socket;
  received: Buffer[];
  closed: boolean;
  whenClosed: Promise<void>;
}

/**
 * A server whose connections go through a gate; clients connect one after the other, in order.
 * Everything is closed once the test has ended, also when it failed or ran out of time: an open
 * server or socket left behind would keep the test file from ever ending.
 */
async function gated(t: TestContext, limits: HelloGateLimits) {
  const accepted: Socket[] = [];
  const gate = new HelloGate(helloPrefix(secret), (socket) => accepted.push(socket), limits);
  const server: Server = createServer((socket) => gate.admit(socket));
  server.listen(0, '127.0.0.1');
  await once(server, 'listening');
  const port = (server.address() as AddressInfo).port;
  const clients: Client[] = [];
  const open = async (send?: Buffer): Promise<Client> => {
    const admitted = once(server, 'connection');
    const socket = connect(port, '127.0.0.1');
    socket.on('error', () => undefined);
    const client: Client = { socket, received: [], closed: false, whenClosed: once(socket, 'close').then(() => undefined) };
    void client.whenClosed.then(() => (client.closed = true));
    socket.on('data', (chunk: Buffer) => client.received.push(chunk));
    clients.push(client);
    await within(admitted, `connection ${clients.length} was not admitted`);
    if (send !== undefined) socket.write(send);
    return client;
  };
  t.after(() => {
    gate.close();
    for (const socket of accepted) socket.destroy();
    for (const { socket } of clients) socket.destroy();
    server.close();
  });
  /** Resolves once the clients have all closed; fails, naming those still open, at the wait bound. */
  const closed = (some: Client[], what: string) =>
    within(Promise.all(some.map((client) => client.whenClosed)), () => {
      const open = some.filter((client) => !client.closed).map((client) => clients.indexOf(client));
      return `${what}: connections ${open.join(', ')} still open`;
    });
  return { accepted, clients, open, closed };
}

describe('the hello gate', () => {
  test('past the bound, the oldest silent connections are closed first, and the hello still gets in', async (t) => {
    const { accepted, clients, open, closed } = await gated(t, { helloMs: aLongTime, waiting: 4 });
    for (let index = 0; index < 10; index += 1) await open();
    await closed(clients.slice(0, 6), 'the oldest six past the bound of four');
    assert.deepEqual(clients.map((client) => client.closed), [...Array(6).fill(true), ...Array(4).fill(false)]);

    const bridge = await open(hello);
    await closed(clients.slice(0, 10), 'the silent ones once the hello was in');
    assert.equal(accepted.length, 1);
    assert.equal(accepted[0].remotePort, bridge.socket.localPort);
    assert.equal(bridge.closed, false);
    assert.equal(Buffer.concat(clients.flatMap((client) => client.received)).length, 0, 'bytes reached a connection');
  });

  test('a connection silent past the hello limit is closed while the gate still waits', async (t) => {
    const { accepted, open, closed } = await gated(t, { helloMs: 100, waiting: 64 });
    const silent = await open();
    const partial = await open(hello.subarray(0, 10));
    await closed([silent, partial], 'past the hello limit');
    assert.equal(accepted.length, 0);
    assert.equal(silent.received.length + partial.received.length, 0);
  });

  test('once one connection is in, every waiting one and every later one is closed', async (t) => {
    const { accepted, open, closed } = await gated(t, { helloMs: aLongTime, waiting: 64 });
    const before = await open();
    await open(hello);
    await closed([before], 'the one waiting when the hello came');
    const later = await open(hello);
    await closed([later], 'one that came after');
    assert.equal(accepted.length, 1);
  });
});
