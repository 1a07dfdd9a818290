// A window whose web process dies: the program reloads its page by itself. WebKit
// ends the WebDriver session when a page's process goes, so what follows the kill
// is seen from outside: the loader page asks for the skip flag and, once that is
// answered, checks for updates at the update service stand-in.

import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync, readdirSync } from 'node:fs';
import path from 'node:path';
import { descendants, launch, makeProfile, waitFor, sleep } from './harness.mjs';
import { removeSoon, startUpdateService } from './update_service.mjs';

let profile;
let service;

before(async () => {
  profile = makeProfile();
  service = await startUpdateService();
});

after(async () => {
  await service?.stop();
  if (profile) removeSoon(profile.home);
});

// Every process below a pid, as {pid, comm}.
function processesBelow(pid) {
  return descendants(pid).flatMap((p) => {
    try {
      return [{ pid: p, comm: readFileSync(`/proc/${p}/comm`, 'utf8').trim() }];
    } catch {
      return []; // gone meanwhile
    }
  });
}

const webProcesses = (app) =>
  processesBelow(app.driverProcess.pid).filter((p) => p.comm.startsWith('WebKitWebProces'));
const checks = () => service.requests().filter((r) => r.path === '/bundles/check').length;
const logText = () => {
  const dir = path.join(profile.appDir, 'logs');
  return readdirSync(dir).map((f) => readFileSync(path.join(dir, f), 'utf8')).join('');
};

test('a killed web process: the page loads again by itself and its commands are answered, each time', async () => {
  // The check is slow to answer: the loader stays on its page, and its command is
  // on its way when the process dies.
  service.setBehaviour({ check: { delay: 60 } });
  const app = await launch(profile);
  const [program] = processesBelow(app.driverProcess.pid).filter((p) => p.comm === 'mirvak-vpn');
  try {
    assert.ok(program, 'the program runs below its driver');
    await waitFor('the first page\'s update check', () => checks() === 1);

    // Twice: a page that came back must come back again.
    for (const round of [1, 2]) {
      const dying = webProcesses(app);
      assert.ok(dying.length > 0, 'no web process below the program');
      for (const { pid } of dying) process.kill(pid, 'SIGKILL');
      // The check goes out only after the page's first command was answered.
      await waitFor(`the update check of page ${round + 1}`, () => checks() === round + 1, 30000);
      const warnings = logText().match(/window main: the web process crashed; reloading the page/g) ?? [];
      assert.equal(warnings.length, round);
      assert.ok(webProcesses(app).every((p) => !dying.some((d) => d.pid === p.pid)));
    }
    await sleep(1000);
    assert.equal(checks(), 3, 'a page loaded more than once');
    assert.doesNotMatch(logText(), /\[ERROR\]/);
    assert.equal(app.exitCode(), null, 'the program ended');
  } finally {
    // WebDriver lost its session with the first page; the program is ended by its pid.
    if (program && app.exitCode() === null) {
      process.kill(program.pid, 'SIGTERM');
      await waitFor('the program to end', () => app.exitCode() !== null);
    }
    await app.close();
  }
});
