// The loader through a real update: the program's update commands against the update
// service stand-in over HTTPS on loopback, driven by the loader page itself.

import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn, execFileSync } from 'node:child_process';
import { randomBytes } from 'node:crypto';
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { createInterface } from 'node:readline';
import { fileURLToPath } from 'node:url';
import { launch, makeProfile, waitFor, sleep, program, buildDir } from './harness.mjs';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
const standInDir = path.join(root, 'tools/update-stand-in');
const folder = 'e2e-loader-update';

let profile;
let state;
let server;
let env;

before(async () => {
  profile = makeProfile();
  state = mkdtempSync(path.join(tmpdir(), 'mirvak-loader-e2e-'));
  execFileSync(path.join(standInDir, 'make-test-pki.sh'), [state]);
  const key = randomBytes(32).toString('hex');
  writeFileSync(path.join(state, 'behaviour.json'), '{}');
  server = spawn('python3', [
    path.join(standInDir, 'update_stand_in.py'),
    '--cert', path.join(state, 'server.pem'), '--cert-key', path.join(state, 'server.key'),
    '--key-hex', key, '--behaviour', path.join(state, 'behaviour.json'),
    '--log', path.join(state, 'requests.jsonl'),
  ], { stdio: ['ignore', 'pipe', 'inherit'] });
  const first = await createInterface({ input: server.stdout })[Symbol.asyncIterator]().next();
  const port = Number(first.value.split(' ')[0]);
  env = {
    MIRVAK_UPDATE_KEY: key,
    MIRVAK_UPDATE_CONF_HOST: `storage.localhost:${port}`,
    MIRVAK_UPDATE_SERVICE_LABEL: 'updates',
    MIRVAK_UPDATE_EXTRA_CA: path.join(state, 'ca.pem'),
  };
  // Two files of 1000 bytes; the second answers after a pause, so that the loader
  // sits at half the download for a while.
  writeFileSync(path.join(state, 'behaviour.json'), JSON.stringify({
    check: { body: '{"required":true,"hasUpdate":true}' },
    update: { list: [
      { url: `https://files.localhost:${port}/files/one`, name: 'one.txt', localPath: `${folder}/one.txt` },
      { url: `https://files.localhost:${port}/files/two`, name: 'two.txt', localPath: `${folder}/two.txt` },
    ] },
    files: {
      '/files/one': { body: '1'.repeat(1000) },
      '/files/two': { body: '2'.repeat(1000), delay: 3 },
    },
  }));
});

after(() => {
  server?.kill();
  profile?.remove();
  if (state) rmSync(state, { recursive: true, force: true });
  rmSync(path.join(path.dirname(program), folder), { recursive: true, force: true });
});

const loaderState = `
  const status = document.querySelector('.status');
  const fill = document.querySelector('.fill');
  const track = document.querySelector('.track');
  return status && fill && {
    path: location.pathname,
    status: status.textContent.trim(),
    width: fill.style.width,
    shown: getComputedStyle(track).opacity,
  };`;

test('a required update is downloaded with the progress shown, then sign-in follows', async () => {
  const app = await launch(profile, env);
  try {
    const half = await waitFor('half of the download', async () => {
      const seen = await app.driver.executeScript(loaderState);
      return seen && seen.width === '50%' && seen;
    }, 30000);
    assert.deepEqual(half, { path: '/loader', status: 'Загрузка обновлений', width: '50%', shown: '1' });
    await sleep(400);
    writeFileSync(path.join(buildDir, 'e2e-loader-update.png'),
      Buffer.from(await app.driver.takeScreenshot(), 'base64'));

    await waitFor('sign-in after the update', async () =>
      new URL(await app.driver.getCurrentUrl()).pathname === '/', 30000);
    const written = path.join(path.dirname(program), folder);
    assert.equal(readFileSync(path.join(written, 'two.txt'), 'utf8'), '2'.repeat(1000));
  } finally {
    await app.shutDown();
  }
});
