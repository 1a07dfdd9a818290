// A private session bus for the program, with or without GNOME Keyring's Secret Service
// on it. The bus starts nothing on demand, so the program sees exactly this service.

import { spawn, execFileSync } from 'node:child_process';
import { mkdtempSync, readdirSync, readFileSync, rmSync, statSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { waitFor } from './harness.mjs';

const busConfig = path.resolve(path.dirname(fileURLToPath(import.meta.url)),
  '../tools/secret-service/session-bus.conf');

export const KEYRING_PASSWORD = 'keyring-test-password';

function firstLine(stream) {
  return new Promise((resolve, reject) => {
    let text = '';
    stream.on('data', (chunk) => {
      text += chunk;
      const end = text.indexOf('\n');
      if (end >= 0) resolve(text.slice(0, end).trim());
    });
    stream.on('end', () => reject(new Error('the bus printed no address')));
  });
}

function ended(child) {
  return new Promise((resolve) => {
    if (child.exitCode !== null || child.signalCode !== null) resolve();
    else child.once('exit', resolve);
  });
}

// mode: 'unlocked' (the keyring in keyringDir, created or unlocked with KEYRING_PASSWORD),
// 'locked' (left locked, with nothing on the bus to ask for its password) or 'absent'.
export async function startSecretService(keyringDir, mode = 'unlocked') {
  const bus = spawn('dbus-daemon', [`--config-file=${busConfig}`, '--nofork', '--print-address=1'],
    { stdio: ['ignore', 'pipe', 'ignore'] });
  const address = await firstLine(bus.stdout);
  const env = { DBUS_SESSION_BUS_ADDRESS: address };
  const runtime = mkdtempSync(path.join(tmpdir(), 'mirvak-keyring-'));
  let daemon = null;
  if (mode !== 'absent') {
    daemon = spawn('gnome-keyring-daemon',
      ['--foreground', '--components=secrets', ...(mode === 'unlocked' ? ['--unlock'] : [])], {
        env: { ...process.env, ...env, XDG_DATA_HOME: keyringDir, XDG_RUNTIME_DIR: runtime },
        stdio: ['pipe', 'ignore', 'ignore'],
      });
    daemon.stdin.end(mode === 'unlocked' ? KEYRING_PASSWORD : '');
    await waitFor('the Secret Service on the bus', () => {
      try {
        return execFileSync('gdbus', [
          'call', '--session', '--dest', 'org.freedesktop.DBus', '--object-path', '/org/freedesktop/DBus',
          '--method', 'org.freedesktop.DBus.NameHasOwner', 'org.freedesktop.secrets',
        ], { env: { ...process.env, ...env }, encoding: 'utf8' }).includes('true');
      } catch {
        return false;
      }
    });
  }
  return {
    env,
    async stop() {
      for (const child of [daemon, bus]) {
        if (!child) continue;
        child.kill();
        await ended(child);
      }
      rmSync(runtime, { recursive: true, force: true });
    },
  };
}

// Every regular file below the folder, with its bytes.
export function filesBelow(folder) {
  const files = [];
  for (const name of readdirSync(folder)) {
    const full = path.join(folder, name);
    // The web view's helper processes may remove a file under our feet.
    try {
      const info = statSync(full);
      if (info.isDirectory()) files.push(...filesBelow(full));
      else if (info.isFile()) files.push({ path: full, bytes: readFileSync(full) });
    } catch (error) {
      if (error.code !== 'ENOENT') throw error;
    }
  }
  return files;
}

// The files below the folder that hold the text, in UTF-8 or (as the web view keeps local
// storage) in UTF-16.
export function filesHolding(folder, text) {
  const forms = [Buffer.from(text, 'utf8'), Buffer.from(text, 'utf16le')];
  return filesBelow(folder)
    .filter((file) => forms.some((form) => file.bytes.includes(form)))
    .map((file) => file.path);
}
