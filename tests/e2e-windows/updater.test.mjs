// The page's update commands through the real mirvak-vpn.exe: the dispatcher hands
// them to the Windows updater, which talks WinHTTP to the update stand-in.
// Environment besides the harness's: MIRVAK_TEST_PKI, a make-test-pki.sh folder whose
// CA the suite has put into the system's bundle, with the stand-in's names in the
// hosts file.

import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import {
  appendFileSync, copyFileSync, existsSync, mkdtempSync, readFileSync, readdirSync, rmSync,
  writeFileSync,
} from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { startUpdateService } from '../e2e/update_service.mjs';
import {
  endPrograms, installDir, installProgram, installRuntime, installed, launch, program,
  programPids, removeRuntime, root, sleep, userFolder, waitFor,
} from './harness.mjs';

let service;

before(async () => {
  installProgram();
  installRuntime();
  service = await startUpdateService({ pki: process.env.MIRVAK_TEST_PKI });
});

after(async () => {
  removeRuntime();
  await service?.stop();
});

test('check_updates and get_update answer the page, with progress events to it', async () => {
  const folder = 'e2e-update-probe';
  const body = 'x'.repeat(3000);
  service.setBehaviour({
    check: { body: '{"hasUpdate":true,"required":false}' },
    update: { list: [{ url: service.fileUrl('note'), name: 'note.txt', localPath: `${folder}/note.txt` }] },
    files: { '/files/note': { body, chunk: 1000 } },
  });
  const app = await launch();
  try {
    const main = await app.view('main');
    const check = await main.invoke('check_updates');
    assert.equal(check.ok, true, JSON.stringify(check));
    assert.deepEqual(Object.keys(check.value), ['clientManifest', 'updateInfo']);
    assert.equal(check.value.updateInfo, '{"hasUpdate":true,"required":false}');
    const self = check.value.clientManifest.clientManifest.find((e) => e.localPath === 'mirvak-vpn.exe');
    assert.ok(self, 'the program lists its own executable');
    assert.deepEqual(Object.keys(self), ['checksum', 'localPath', 'name']);
    assert.ok(existsSync(path.join(installDir, 'files.json')), 'the manifest is written beside the program');

    await main.listen('update-progress');
    assert.deepEqual(await main.invoke('get_update', { manifest: check.value.clientManifest }),
      { ok: true, value: true });
    assert.equal(readFileSync(path.join(installDir, folder, 'note.txt'), 'utf8'), body);
    const progress = await waitFor('the progress events', () => {
      const seen = main.fired('update-progress').map((m) => m.payload);
      return seen.at(-1) === 100 && seen;
    });
    assert.ok(progress.every((p, i) => i === 0 || p >= progress[i - 1]), `progress ${progress}`);

    service.setBehaviour({ update: { status: 500, body: '<html/>' } });
    const failed = await main.invoke('get_update', { manifest: null });
    assert.equal(failed.ok, false);
    assert.match(failed.error, /^Failed to parse response JSON: /);

    const posted = service.requests().filter((r) => r.path === '/bundles/check').at(-1);
    assert.equal(posted.host, `updates.localhost:${service.port}`);
    assert.ok(posted.plaintext.startsWith('{"clientManifest":[{"name":'));
  } finally {
    await app.shutDown();
    rmSync(path.join(installDir, folder), { recursive: true, force: true });
  }
});

// The downloads of new builds: a ".tmp" folder each in the user's temporary folder
// (Wine's %TEMP%).
const tempFolder = path.join(userFolder, 'Temp');
const downloads = () => readdirSync(tempFolder).filter((f) => f.startsWith('.tmp')).sort();

test('a signed new build takes the running program\'s place and comes back; builds without its signature are refused and removed', async () => {
  const pki = process.env.MIRVAK_TEST_PKI;
  const sign = (file, signer = 'signer') => execFileSync(path.join(root, 'tools/sign-executable/sign-executable.sh'),
    ['--authenticode', path.join(pki, `${signer}.cert.pem`), path.join(pki, `${signer}.cert.key`), file]);
  const work = mkdtempSync(path.join(tmpdir(), 'mirvak-exe-update-'));
  const build = (name, mark) => {
    const file = path.join(work, name);
    copyFileSync(program, file);
    appendFileSync(file, mark);
    return file;
  };
  const next = build('next.exe', 'next build');
  sign(next);
  const otherSigner = build('other-signer.exe', 'other signer\'s build');
  sign(otherSigner, 'other-signer');
  // One byte of the program's code changed after signing.
  const tampered = build('tampered.exe', 'tampered build');
  sign(tampered);
  const bytes = readFileSync(tampered);
  bytes[1024] ^= 1;
  writeFileSync(tampered, bytes);
  const unsigned = build('unsigned.exe', 'unsigned build');
  installProgram();
  sign(installed);
  const running = readFileSync(installed);

  const app = await launch();
  try {
    const main = await app.view('main');
    const earlier = downloads();
    for (const [name, file, why] of [
      ['other-signer', otherSigner, 'it is signed by another signer'],
      ['tampered', tampered, 'its signature does not match its content'],
      ['unsigned', unsigned, 'it carries no signature'],
    ]) {
      service.setBehaviour({
        update: { list: [{ url: service.fileUrl(name), name: 'mirvak-vpn.exe' }] },
        files: { [`/files/${name}`]: { body_file: file } },
      });
      const refused = await main.invoke('get_update', { manifest: null });
      assert.deepEqual(refused, { ok: false, error: `The downloaded executable was refused: ${why}` }, name);
      assert.ok(service.requests().some((r) => r.path === `/files/${name}`), `${name} was not downloaded`);
      assert.deepEqual(readFileSync(installed), running, `${name}: the running build stays in place`);
      assert.deepEqual(downloads(), earlier, `${name}: the refused download is removed`);
    }

    service.setBehaviour({
      update: { list: [{ url: service.fileUrl('next'), name: 'mirvak-vpn.exe' }] },
      files: { '/files/next': { body_file: next } },
    });
    const mark = app.driver.events.length;
    // The program ends instead of answering.
    const id = main.post('get_update', { manifest: null });
    assert.equal(await Promise.race([app.exited, sleep(60000).then(() => 'still running')]), 0);
    assert.deepEqual(readFileSync(installed), readFileSync(next), 'the new build is in place');
    assert.equal(app.driver.events.slice(mark).filter((e) => e.ev === 'posted' &&
      e.view === main.id && e.message.reply === id).length, 0, 'the page got an answer');
    // The download stays in the temporary folder.
    const added = downloads().filter((f) => !earlier.includes(f));
    assert.equal(added.length, 1, `downloads ${added}`);
    assert.deepEqual(readFileSync(path.join(tempFolder, added[0], 'mirvak-vpn.exe')), readFileSync(next));

    // The new build starts from the usual path, opens its window and removes the old file.
    await app.driver.next('the new build\'s web view', (e) => e.ev === 'environment', mark, 60000);
    await waitFor('the old file to go', () => readdirSync(installDir).every((f) => !/\.old-/.test(f)), 30000);
    assert.equal(programPids().length, 1, 'one instance runs after the restart');
  } finally {
    await app.shutDown();
    await endPrograms();
    rmSync(work, { recursive: true, force: true });
  }
});
