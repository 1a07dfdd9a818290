// The page's update commands through the real mirvak-vpn.exe: the dispatcher hands
// them to the Windows updater, which talks WinHTTP to the update stand-in.
// Environment besides the harness's: MIRVAK_TEST_PKI, a make-test-pki.sh folder whose
// CA the suite has put into the system's bundle, with the stand-in's names in the
// hosts file.

import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, readFileSync, rmSync } from 'node:fs';
import path from 'node:path';
import { startUpdateService } from '../e2e/update_service.mjs';
import { installDir, installProgram, installRuntime, launch, removeRuntime, waitFor } from './harness.mjs';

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
