// A chosen location's credentials in the real program: sealed by a real Secret Service
// (GNOME Keyring on a private bus) and restored after a restart, moved over from the
// older sealed form, and not remembered at all where no Secret Service answers. The
// profile never holds the credentials or anything that opens them.

import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { By } from 'selenium-webdriver';
import { createServiceStandIn } from '../../tools/service-stand-in/server.mjs';
import { LOCATIONS } from '../../tools/service-stand-in/data.mjs';
import { launch, makeProfile, waitFor } from './harness.mjs';
import { filesBelow, filesHolding, startSecretService } from './secret-service.mjs';
import { click, pathname, signIn, text } from './steps.mjs';

const FINLAND = LOCATIONS.find((location) => location.name === 'Финляндия');
const SECRETS = [FINLAND.password, FINLAND.obfs_password];

let standIn;
before(async () => {
  // No balanced location: a window without a remembered one has to ask for a choice.
  standIn = createServiceStandIn({ failures: [{ path: 'locations/auto', status: 404 }] });
  await standIn.listen(8787);
});
after(async () => {
  await standIn.close();
});

// One user: the program's profile and, outside it, the keyring of the user's session.
async function withUser(run) {
  const profile = makeProfile();
  const keyring = mkdtempSync(path.join(tmpdir(), 'mirvak-e2e-keyring-'));
  try {
    await run(profile, keyring);
  } finally {
    profile.remove();
    rmSync(keyring, { recursive: true, force: true });
  }
}

// Runs one program start on a session bus of its own.
async function session(profile, keyring, mode, run) {
  const service = await startSecretService(keyring, mode);
  try {
    const app = await launch(profile, service.env, ['--skip-update']);
    try {
      await run(app);
    } finally {
      await app.shutDown();
    }
  } finally {
    await service.stop();
  }
}

async function chooseServer(app, name) {
  await click(app, '.server');
  await waitFor('the server list', async () => (await app.driver.findElements(By.css('.row .name'))).length === 4);
  await app.driver.findElement(By.xpath(`//button[contains(@class,'row')][.//span[text()='${name}']]`)).click();
  await waitFor('the mark', async () => (await text(app, '.row.current .name')) === name);
  await click(app, '.back');
  await waitFor('the main screen', async () => (await text(app, '.server')) === name);
}

const chooseFinland = (app) => chooseServer(app, 'Финляндия');

// The location the main window holds: what a connect would send.
function currentServer(app) {
  return app.driver.executeScript(
    `return document.querySelector('#__nuxt').__vue_app__.$nuxt.payload.state['$scurrent-server'] ?? null`);
}

function remembered(app) {
  return app.driver.executeScript(`const text = localStorage.getItem('vpnServer'); return text && JSON.parse(text)`);
}

function databases(app) {
  return app.driver.executeAsyncScript(
    `const done = arguments[arguments.length - 1];
     indexedDB.databases().then((list) => done(list.map((db) => db.name)), (e) => done(String(e)));`);
}

// The web view writes local storage to disk a moment after the page: a program that ends
// sooner loses the write, so a step that must outlive the run waits for the disk.
function keptOnDisk(profile, text) {
  return waitFor(`${text} on disk`, () => filesHolding(profile.home, text).length > 0);
}

function assertNothingOpensThem(profile) {
  for (const secret of SECRETS) {
    assert.deepEqual(filesHolding(profile.home, secret), [], `${secret} in the profile`);
  }
  // The older form's key lived in IndexedDB: no database of it is left.
  assert.deepEqual(filesBelow(profile.home).map((file) => file.path).filter((p) => /IndexedDB.*\.sqlite3/.test(p)), []);
}

test('a chosen location\'s credentials are sealed by the Secret Service and back after a restart', async () => {
  await withUser(async (profile, keyring) => {
    await session(profile, keyring, 'unlocked', async (app) => {
      await signIn(app);
      await chooseFinland(app);
      const stored = await waitFor('the remembered location', () => remembered(app));
      assert.equal(stored.password, 'secret-service:vpnServer.password');
      assert.equal(stored.obfs_password, 'secret-service:vpnServer.obfs_password');
      await keptOnDisk(profile, 'secret-service:vpnServer.obfs_password');
    });
    assertNothingOpensThem(profile);
    // The keyring keeps them encrypted with the user's password.
    for (const secret of SECRETS) assert.deepEqual(filesHolding(keyring, secret), []);

    await session(profile, keyring, 'unlocked', async (app) => {
      await waitFor('the remembered location', async () => (await text(app, '.server')) === 'Финляндия');
      const server = await waitFor('the current location', () => currentServer(app));
      assert.equal(server.password, FINLAND.password);
      assert.equal(server.obfs_password, FINLAND.obfs_password);

      // A location without credentials: the keyring keeps none of the one before.
      await chooseServer(app, 'Германия');
      await waitFor('the location without credentials remembered', async () => (await remembered(app))?.name === 'Германия');
      for (const field of ['password', 'obfs_password']) {
        await waitFor(`vpnServer.${field} gone from the keyring`, async () => {
          const answer = await app.invoke('unseal_secret', { sealed: `secret-service:vpnServer.${field}` });
          return !answer.ok && answer.error.message === `Platform: no secret is kept under vpnServer.${field}`;
        });
      }
    });
    assertNothingOpensThem(profile);
  });
});

// What earlier versions of the pages wrote: an AES-GCM key in IndexedDB and the values
// sealed with it in local storage.
const SEED_OLDER_FORM = `
  const [location, done] = arguments;
  const toBase64 = (bytes) => btoa(String.fromCharCode(...bytes));
  (async () => {
    const key = await crypto.subtle.generateKey({ name: 'AES-GCM', length: 256 }, false, ['encrypt', 'decrypt']);
    const seal = async (text) => {
      const iv = crypto.getRandomValues(new Uint8Array(12));
      const data = new Uint8Array(await crypto.subtle.encrypt({ name: 'AES-GCM', iv }, key, new TextEncoder().encode(text)));
      return 'sealed:v1:' + toBase64(iv) + ':' + toBase64(data);
    };
    const db = await new Promise((resolve, reject) => {
      const open = indexedDB.open('mirvak-seal', 1);
      open.onupgradeneeded = () => open.result.createObjectStore('keys');
      open.onsuccess = () => resolve(open.result);
      open.onerror = () => reject(open.error);
    });
    await new Promise((resolve, reject) => {
      const put = db.transaction('keys', 'readwrite').objectStore('keys').put(key, 'local-storage');
      put.onsuccess = resolve;
      put.onerror = () => reject(put.error);
    });
    db.close();
    localStorage.setItem('vpnServer', JSON.stringify({
      ...location, password: await seal(location.password), obfs_password: await seal(location.obfs_password),
    }));
  })().then(() => done('seeded'), (e) => done(String(e)));`;

test('credentials of the older sealed form move to the Secret Service and their key is deleted', async () => {
  await withUser(async (profile, keyring) => {
    await session(profile, keyring, 'unlocked', async (app) => {
      await signIn(app);
      assert.equal(await app.driver.executeAsyncScript(SEED_OLDER_FORM, FINLAND), 'seeded');
      assert.deepEqual(await databases(app), ['mirvak-seal']);
      await keptOnDisk(profile, 'sealed:v1:');
    });

    await session(profile, keyring, 'unlocked', async (app) => {
      await waitFor('the remembered location', async () => (await text(app, '.server')) === 'Финляндия');
      const server = await waitFor('the current location', () => currentServer(app));
      assert.equal(server.password, FINLAND.password);
      assert.equal(server.obfs_password, FINLAND.obfs_password);
      const stored = await waitFor('the location sealed again', async () => {
        const value = await remembered(app);
        return value?.password?.startsWith('secret-service:') ? value : null;
      });
      assert.equal(stored.obfs_password, 'secret-service:vpnServer.obfs_password');
      await waitFor('the old key gone', async () => (await databases(app)).length === 0);
      await keptOnDisk(profile, 'secret-service:vpnServer.obfs_password');
    });
    assertNothingOpensThem(profile);

    // The moved values open on their own at the next start.
    await session(profile, keyring, 'unlocked', async (app) => {
      await waitFor('the remembered location', async () => (await text(app, '.server')) === 'Финляндия');
      assert.equal((await waitFor('the current location', () => currentServer(app))).password, FINLAND.password);
    });
  });
});

test('without a Secret Service the credentials are not remembered and a server has to be chosen again', async () => {
  for (const mode of ['absent', 'locked']) {
    await withUser(async (profile, keyring) => {
      if (mode === 'locked') {
        // A keyring made earlier, which this session leaves locked.
        const made = await startSecretService(keyring, 'unlocked');
        await made.stop();
      }
      await session(profile, keyring, mode, async (app) => {
        await signIn(app);
        await chooseFinland(app);
        // The choice holds for this run.
        assert.equal((await currentServer(app)).password, FINLAND.password);
        await waitFor('the remembered location to be dropped', async () => (await remembered(app)) === null);
      });
      assertNothingOpensThem(profile);

      await session(profile, keyring, mode, async (app) => {
        await waitFor('the main screen', async () => (await pathname(app)) === '/vpn');
        await waitFor('the choice asked for', async () => (await text(app, '.server')) === 'Выберите сервер');
        assert.equal(await currentServer(app), null);
      });
      assertNothingOpensThem(profile);
    });
  }
});
