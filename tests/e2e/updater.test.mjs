// The update road end to end: the real program's update commands, called from
// its page, against the update service stand-in over HTTPS on loopback.

import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync, rmSync, writeFileSync, existsSync } from 'node:fs';
import path from 'node:path';
import { launch, makeProfile, waitFor, program } from './harness.mjs';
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

test('check_updates and get_update answer the page, with progress events to it', async () => {
  const folder = 'e2e-update-probe';
  const body = 'x'.repeat(3000);
  service.setBehaviour({
    check: { body: '{"hasUpdate":true,"required":false}' },
    update: { list: [{ url: service.fileUrl('note'), name: 'note.txt', localPath: `${folder}/note.txt` }] },
    files: { '/files/note': { body, chunk: 1000 } },
  });
  const app = await launch(profile);
  let written;
  try {
    // As the page sees it: WebDriver's own transport does not keep key order.
    const check = JSON.parse(await app.driver.executeAsyncScript(
      `const done = arguments[0];
       window.__MIRVAK_IPC__.invoke('check_updates', {}).then(
         (value) => done(JSON.stringify({ ok: true, value })),
         (error) => done(JSON.stringify({ ok: false, error })));`));
    assert.equal(check.ok, true, JSON.stringify(check));
    assert.deepEqual(Object.keys(check.value), ['clientManifest', 'updateInfo']);
    assert.equal(check.value.updateInfo, '{"hasUpdate":true,"required":false}');
    const entries = check.value.clientManifest.clientManifest;
    const self = entries.find((e) => e.localPath === path.basename(program));
    assert.ok(self, 'the program lists its own executable');
    assert.deepEqual(Object.keys(self), ['checksum', 'localPath', 'name']);
    const programDir = path.dirname(program);
    assert.ok(existsSync(path.join(programDir, 'files.json')));

    await app.driver.executeAsyncScript(
      `const done = arguments[0];
       window.__progress = [];
       const id = window.__MIRVAK_IPC__.callback((message) => window.__progress.push(message.payload));
       window.__MIRVAK_IPC__.invoke('plugin:event|listen',
         { event: 'update-progress', target: { kind: 'Any' }, handler: id }).then(done, done);`);
    const update = await app.invoke('get_update', { manifest: check.value.clientManifest });
    assert.deepEqual(update, { ok: true, value: true });
    written = path.join(programDir, folder);
    assert.equal(readFileSync(path.join(written, 'note.txt'), 'utf8'), body);
    const progress = await waitFor('the progress events', () =>
      app.driver.executeScript('return window.__progress.length && window.__progress'));
    assert.equal(progress.at(-1), 100);

    service.setBehaviour({ update: { status: 500, body: '<html/>' } });
    const failed = await app.invoke('get_update', { manifest: null });
    assert.equal(failed.ok, false);
    assert.equal(typeof failed.error, 'string', 'a bare text, not an error object');
    assert.match(failed.error, /^Failed to parse response JSON: /);

    const posted = service.requests().filter((r) => r.path === '/bundles/check').at(-1);
    assert.equal(posted.host, `updates.localhost:${service.port}`);
    assert.ok(posted.plaintext.startsWith('{"clientManifest":[{"name":'));
  } finally {
    await app.shutDown();
    if (written) rmSync(written, { recursive: true, force: true });
  }
});
