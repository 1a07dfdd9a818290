// The update service stand-in (tools/update-stand-in) for end-to-end tests: a
// throw-away CA and key, the server on loopback, and the program's update
// settings pointed at it through the environment that launches inherit.

import { spawn, execFileSync } from 'node:child_process';
import { randomBytes } from 'node:crypto';
import { mkdtempSync, readFileSync, readdirSync, rmSync, writeFileSync, existsSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { createInterface } from 'node:readline';
import { fileURLToPath } from 'node:url';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
export const standInDir = path.join(root, 'tools/update-stand-in');

// Removes a folder that the program's helper processes may still be writing to
// for a moment after it ended (the web view's caches, for one).
export function removeSoon(folder) {
  rmSync(folder, { recursive: true, force: true, maxRetries: 20, retryDelay: 100 });
}

// The pids of processes started with the service's settings in their
// environment: the programs of these tests, their web processes and whatever
// they started in turn (a session bus launched on demand, for one).
function startedWith(marker) {
  const pids = [];
  for (const entry of readdirSync('/proc')) {
    if (!/^\d+$/.test(entry) || Number(entry) === process.pid) continue;
    try {
      if (readFileSync(`/proc/${entry}/environ`).includes(marker)) pids.push(Number(entry));
    } catch {
      // gone, or not ours to look at
    }
  }
  return pids;
}

// `pki`: a folder of make-test-pki.sh's to use instead of a new one (the Windows
// runs bind its CA into the system's bundle before the suite starts).
export async function startUpdateService({ pki } = {}) {
  const state = mkdtempSync(path.join(tmpdir(), 'mirvak-update-e2e-'));
  const certs = pki ?? state;
  if (!pki) execFileSync(path.join(standInDir, 'make-test-pki.sh'), [state]);
  const key = randomBytes(32).toString('hex');
  const behaviourFile = path.join(state, 'behaviour.json');
  const logFile = path.join(state, 'requests.jsonl');
  writeFileSync(behaviourFile, '{}');
  const server = spawn('python3', [
    path.join(standInDir, 'update_stand_in.py'),
    '--cert', path.join(certs, 'server.pem'), '--cert-key', path.join(certs, 'server.key'),
    '--key-hex', key, '--behaviour', behaviourFile, '--log', logFile,
  ], { stdio: ['ignore', 'pipe', 'inherit'] });
  const first = await createInterface({ input: server.stdout })[Symbol.asyncIterator]().next();
  const port = Number(first.value.split(' ')[0]);
  Object.assign(process.env, {
    MIRVAK_UPDATE_KEY: key,
    MIRVAK_UPDATE_CONF_HOST: `storage.localhost:${port}`,
    MIRVAK_UPDATE_SERVICE_LABEL: 'updates',
    MIRVAK_UPDATE_EXTRA_CA: path.join(certs, 'ca.pem'),
  });
  return {
    state,
    port,
    fileUrl: (name) => `https://files.localhost:${port}/files/${name}`,
    setBehaviour: (behaviour) => writeFileSync(behaviourFile, JSON.stringify(behaviour)),
    // The log is read while the server may be writing to it: a record longer than
    // the server's write buffer lands in pieces, so an unfinished last line waits
    // for the next read.
    requests: () => {
      if (!existsSync(logFile)) return [];
      const text = readFileSync(logFile, 'utf8');
      return text.slice(0, text.lastIndexOf('\n') + 1)
        .split('\n').filter(Boolean).map((line) => JSON.parse(line));
    },
    // Appends the program's signature block with the test signer.
    sign: (file) => execFileSync(path.join(root, 'tools/sign-executable/sign-executable.sh'),
      [path.join(certs, 'signer.key'), file]),
    // Ends (by pid) what the tests started and is still running, then the server.
    stop: async () => {
      for (const pid of startedWith(state)) {
        try { process.kill(pid, 'SIGTERM'); } catch { /* already gone */ }
      }
      for (let i = 0; i < 100 && startedWith(state).length > 0; i += 1) {
        await new Promise((resolve) => setTimeout(resolve, 100));
      }
      server.kill();
      removeSoon(state);
    },
  };
}
