// The loader's whole update road in the real program: the check asks for a
// required update, the loader downloads a signed new build with progress, the
// program puts it in place of its executable, ends with 0, and the new build
// starts once the old one has gone and checks in with the service.

import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { createHash } from 'node:crypto';
import {
  appendFileSync, chmodSync, copyFileSync, mkdirSync, mkdtempSync, readFileSync, readdirSync,
  readlinkSync, rmSync,
} from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { removeSoon, startUpdateService } from './update_service.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const buildDir = process.env.MIRVAK_BUILD_DIR ?? path.resolve(here, '../../build/linux-debug');
const builtProgram = path.join(buildDir, 'src/mirvak-vpn');
const sha256 = (file) => createHash('sha256').update(readFileSync(file)).digest('hex');

let service;
let work;
let installed;
let harness;

before(async () => {
  service = await startUpdateService();
  work = mkdtempSync(path.join(tmpdir(), 'mirvak-restart-e2e-'));
  mkdirSync(path.join(work, 'app'));
  mkdirSync(path.join(work, 'tmp'));
  installed = path.join(work, 'app', 'mirvak-vpn');
  copyFileSync(builtProgram, installed);
  chmodSync(installed, 0o755);
  service.sign(installed);
  // The harness reads which program to start when it is loaded.
  process.env.MIRVAK_PROGRAM = installed;
  process.env.TMPDIR = path.join(work, 'tmp');
  harness = await import('./harness.mjs');
});

// The pids of running programs started from this path.
function runningFrom(file) {
  const pids = [];
  for (const entry of readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      if (readlinkSync(`/proc/${entry}/exe`) === file) pids.push(Number(entry));
    } catch {
      // gone, or not ours to look at
    }
  }
  return pids;
}

// Ends the programs started from this path (by their pids) and waits until they are gone.
async function endRunning(file) {
  for (const pid of runningFrom(file)) process.kill(pid, 'SIGTERM');
  await harness.waitFor('the program to end', () => runningFrom(file).length === 0, 20000);
}

after(async () => {
  if (installed && harness) await endRunning(installed).catch(() => {});
  await service?.stop();
  if (work) removeSoon(work);
});

test('a required update replaces the program, which comes back as the new build', async () => {
  const next = path.join(work, 'next');
  copyFileSync(builtProgram, next);
  appendFileSync(next, 'second build');
  service.sign(next);
  const before = sha256(installed);
  service.setBehaviour({
    check: {
      sequence: [
        // Slow enough for the test to attach to the first page before the road runs.
        { body: '{"hasUpdate":true,"required":true}', delay: 3 },
        { body: '{"hasUpdate":false,"required":false}' },
      ],
    },
    update: { list: [{ url: service.fileUrl('next'), name: 'mirvak-vpn.exe' }] },
    files: { '/files/next': { body_file: next } },
  });

  const profile = harness.makeProfile();
  const app = await harness.launch(profile);
  try {
    await app.driver.executeScript(
      `window.__progress = [];
       const id = window.__MIRVAK_IPC__.callback((m) => window.__progress.push(m.payload));
       window.__MIRVAK_IPC__.invoke('plugin:event|listen',
         { event: 'update-progress', target: { kind: 'Any' }, handler: id });`);
    const code = await harness.waitFor('the old program to end', () => {
      const c = app.exitCode();
      return c === null ? null : { c };
    }, 30000);
    assert.equal(code.c, 0);
    assert.equal(sha256(installed), sha256(next), 'the new build is in place');
    assert.notEqual(sha256(installed), before);

    const checkIn = await harness.waitFor('the new build to check in', () => {
      const checks = service.requests().filter((r) => r.path === '/bundles/check');
      return checks.length >= 2 ? checks[1] : null;
    }, 120000);
    const listed = JSON.parse(checkIn.plaintext).clientManifest
      .find((e) => e.localPath === 'mirvak-vpn');
    assert.equal(listed.checksum, sha256(next), 'the program that checked in is the new build');

    const pids = runningFrom(installed);
    assert.equal(pids.length, 1, 'one instance runs after the restart');
  } catch (error) {
    console.log('REQUESTS', service.requests().map((r) => `${r.method} ${r.path}`).join(', '));
    for (const run of readdirSync(profile.home).filter((d) => d.startsWith('run-'))) {
      console.log('LOG', readFileSync(path.join(profile.home, run, 'program.log'), 'utf8').slice(-3000));
    }
    console.log('PROGRESS', await app.driver.executeScript('return window.__progress').catch((e) => String(e)));
    throw error;
  } finally {
    await app.close();
    await endRunning(installed);
    removeSoon(profile.home);
  }
});
