// A loopback relay between the page and a test host, so that the host can be stopped and started
// again under the page: the page keeps one address and token, the relay forwards each request to
// the host of the moment with that host's own token. With no host, or a host that does not
// answer, the page's connection is dropped, exactly as a stopped back end drops it.
import http from 'node:http';

const kPageToken = 'relay';

export class Relay {
  static async start(host) {
    const relay = new Relay(host);
    await new Promise((resolve) => relay.server.listen(0, '127.0.0.1', resolve));
    relay.origin = `http://127.0.0.1:${relay.server.address().port}`;
    relay.url = `${relay.origin}/?token=${kPageToken}`;
    return relay;
  }

  constructor(host) {
    this.host = host;
    this.sockets = new Set();
    this.server = http.createServer((req, res) => this.#forward(req, res));
    this.server.on('connection', (socket) => {
      this.sockets.add(socket);
      socket.on('close', () => this.sockets.delete(socket));
    });
  }

  // The host to forward to from now on (null: none); open connections to the old one are cut.
  setHost(host) {
    this.host = host;
    for (const socket of this.sockets) socket.destroy();
  }

  #forward(req, res) {
    const host = this.host;
    if (!host) {
      req.socket.destroy();
      return;
    }
    const target = new URL(host.origin);
    const address = new URL(req.url, this.origin);
    if (address.searchParams.has('token')) address.searchParams.set('token', host.token);
    const headers = { ...req.headers, host: target.host };
    if (headers['x-quelvora-token'] !== undefined) headers['x-quelvora-token'] = host.token;
    const upstream = http.request({
      hostname: target.hostname, port: target.port, method: req.method, path: address.pathname + address.search, headers,
    }, (answer) => {
      res.writeHead(answer.statusCode, answer.headers);
      answer.pipe(res);
    });
    upstream.on('error', () => req.socket.destroy());
    req.pipe(upstream);
  }

  async stop() {
    for (const socket of this.sockets) socket.destroy();
    await new Promise((resolve) => this.server.close(resolve));
  }
}
