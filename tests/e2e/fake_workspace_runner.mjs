// Runs the fake workspace server for an end-to-end test of the real program.
// Writes the server's certificate to the path given as the first argument; the
// second, optional, argument is a JSON object of server options (userStatus, hang,
// bootstrap). Prints one JSON line {port, token, expired, revoked} and then answers
// each line read from standard input with one JSON line: "state <token>" gives that
// token's state, "plans <session id or *> <json list>" scripts the agent-browser
// next-step replies (answers true), "bodies <path>" gives the bodies sent to that
// path, anything else the requests recorded so far.
import fs from 'node:fs';
import readline from 'node:readline';
import { startFakeWorkspace } from '../fake-server/server.mjs';

const certPath = process.argv[2];
const options = process.argv[3] ? JSON.parse(process.argv[3]) : {};
const fake = await startFakeWorkspace({ ...options, tls: true });
fs.writeFileSync(certPath, fake.certificate, { mode: 0o600 });
process.stdout.write(
  JSON.stringify({
    port: fake.port,
    token: fake.issueToken('valid'),
    expired: fake.issueToken('expired'),
    revoked: fake.issueToken('revoked'),
  }) + '\n',
);

const rl = readline.createInterface({ input: process.stdin });
rl.on('line', (line) => {
  if (line.startsWith('state ')) {
    process.stdout.write(JSON.stringify(fake.tokenState(line.slice(6))) + '\n');
    return;
  }
  if (line.startsWith('plans ')) {
    const rest = line.slice(6);
    const at = rest.indexOf(' ');
    fake.scriptPlans(rest.slice(0, at), JSON.parse(rest.slice(at + 1)));
    process.stdout.write('true\n');
    return;
  }
  if (line.startsWith('bodies ')) {
    process.stdout.write(JSON.stringify(fake.requestsTo(line.slice(7)).map((r) => r.body)) + '\n');
    return;
  }
  const rows = fake.requests.map((r) => ({ method: r.method, path: r.path, authorization: r.headers?.authorization ?? null }));
  process.stdout.write(JSON.stringify(rows) + '\n');
});
rl.on('close', () => fake.close().then(() => process.exit(0)));
