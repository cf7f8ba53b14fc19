// Runs the fake workspace server for an end-to-end test of the real program.
// Writes the server's certificate to the path given as the first argument,
// prints one JSON line {port, token} and then answers each line read from
// standard input with one JSON line: the requests recorded so far.
import fs from 'node:fs';
import readline from 'node:readline';
import { startFakeWorkspace } from '../fake-server/server.mjs';

const certPath = process.argv[2];
const fake = await startFakeWorkspace({ tls: true });
fs.writeFileSync(certPath, fake.certificate, { mode: 0o600 });
process.stdout.write(JSON.stringify({ port: fake.port, token: fake.issueToken('valid') }) + '\n');

const rl = readline.createInterface({ input: process.stdin });
rl.on('line', () => {
  const rows = fake.requests.map((r) => ({ method: r.method, path: r.path, authorization: r.headers?.authorization ?? null }));
  process.stdout.write(JSON.stringify(rows) + '\n');
});
rl.on('close', () => fake.close().then(() => process.exit(0)));
