// An HTTP/2 server over TLS on loopback for the transport tests, built on Node.js's own
// http2 module. Usage: node http2_server.js CERT KEY DELAY_MS
// Prints "listening on 127.0.0.1:PORT"; answers every POST after DELAY_MS with the
// backend's success envelope, and GET /stats with the connections it accepted, the
// requests it served, how many came over HTTP/1 and the most in flight at once.
const http2 = require('http2');
const fs = require('fs');

const [cert, key, delayArg] = process.argv.slice(2);
const delay = parseInt(delayArg || '0', 10);
const server = http2.createSecureServer({cert: fs.readFileSync(cert), key: fs.readFileSync(key), allowHTTP1: true});
const stats = {connections: 0, requests: 0, http1: 0, peakInFlight: 0};
let inFlight = 0;
server.on('secureConnection', () => { stats.connections++; });
server.on('request', (req, res) => {
  if (req.method === 'GET' && req.url === '/stats') {
    res.setHeader('content-type', 'application/json');
    res.end(JSON.stringify(stats));
    return;
  }
  stats.requests++;
  if (req.httpVersionMajor !== 2) stats.http1++;
  stats.peakInFlight = Math.max(stats.peakInFlight, ++inFlight);
  req.resume();
  req.on('end', () => setTimeout(() => {
    inFlight--;
    res.setHeader('content-type', 'application/json');
    res.end('{"status":0,"result":{"status":"flushed"}}');
  }, delay));
});
server.listen(0, '127.0.0.1', () => console.log('listening on 127.0.0.1:' + server.address().port));
