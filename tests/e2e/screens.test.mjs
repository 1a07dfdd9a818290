// The signed-in screens in the real program, against the service stand-in on loopback:
// the server list with real pings of loopback addresses, the remembered location across a
// restart, the settings page and a program picker window with the real running programs.

import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { By } from 'selenium-webdriver';
import { createServiceStandIn } from '../../tools/service-stand-in/server.mjs';
import { launch, makeProfile, waitFor, screenshot } from './harness.mjs';

let profile;
let standIn;
before(async () => {
  profile = makeProfile();
  standIn = createServiceStandIn();
  await standIn.listen(8787);
});
after(async () => {
  profile.remove();
  await standIn.close();
});

async function pathname(app) {
  return new URL(await app.driver.getCurrentUrl()).pathname;
}

function texts(app, selector) {
  return app.driver.executeScript(
    `return [...document.querySelectorAll(${JSON.stringify(selector)})].map((el) => el.textContent.trim())`);
}

async function text(app, selector) {
  return (await texts(app, selector))[0] ?? null;
}

// The page may still be rendering what the last step brought (slower under the sanitizers).
async function click(app, selector) {
  const element = await waitFor(selector, async () => (await app.driver.findElements(By.css(selector)))[0]);
  await element.click();
}

async function signIn(app) {
  await waitFor('the sign-in page', async () => (await text(app, 'h1')) === 'Привет, я VPNот Mirvak');
  await click(app, 'button.primary');
  const input = await waitFor('the key field', async () => (await app.driver.findElements(By.css('form input')))[0]);
  await input.sendKeys('MIRVAK-TEST-VALID');
  await click(app, 'form button[type=submit]');
  await waitFor('the main screen', async () => (await pathname(app)) === '/vpn');
}

// Opens the remembered location's sealed password with the key the pages keep.
const UNSEAL = `
  const done = arguments[arguments.length - 1];
  const sealed = JSON.parse(localStorage.getItem('vpnServer')).password;
  const [iv, data] = sealed.slice('sealed:v1:'.length).split(':').map((t) => Uint8Array.from(atob(t), (c) => c.charCodeAt(0)));
  const open = indexedDB.open('mirvak-seal', 1);
  open.onsuccess = () => {
    const get = open.result.transaction('keys').objectStore('keys').get('local-storage');
    get.onsuccess = () => crypto.subtle.decrypt({ name: 'AES-GCM', iv }, get.result, data)
      .then((plain) => done({ sealed, plain: new TextDecoder().decode(plain), extractable: get.result.extractable }), (e) => done(String(e)));
  };
  open.onerror = () => done('no database');`;

test('the server list pings and remembers a location, its password sealed across a restart', async () => {
  let app = await launch(profile, {}, ['--skip-update']);
  try {
    await signIn(app);
    await click(app, '.server');
    await waitFor('the server list', async () => (await texts(app, '.row .name')).length === 4);
    assert.deepEqual(await texts(app, '.row .name'), ['Германия', 'Нидерланды', 'США', 'Финляндия']);
    // Loopback answers at once: every row gets a ping.
    await waitFor('the pings', async () => (await texts(app, '.row .ping')).every((p) => /^\d+мс$/.test(p)));

    await app.driver.findElement(By.xpath(`//button[contains(@class,'row')][.//span[text()='Финляндия']]`)).click();
    await waitFor('the mark', async () => (await text(app, '.row.current .name')) === 'Финляндия');
    await screenshot(app, 'servers');
    const stored = await waitFor('the remembered location', () => app.driver.executeScript('return localStorage.getItem("vpnServer")'));
    assert.ok(!stored.includes('stand-in-hysteria-password') && !stored.includes('stand-in-obfs-password'), stored);
    await click(app, '.back');
    await waitFor('the main screen', async () => (await text(app, '.server')) === 'Финляндия');
  } finally {
    await app.shutDown();
  }

  app = await launch(profile, {}, ['--skip-update']);
  try {
    await waitFor('the main screen', async () => (await pathname(app)) === '/vpn');
    await waitFor('the remembered location', async () => (await text(app, '.server')) === 'Финляндия');
    const opened = await app.driver.executeAsyncScript(UNSEAL);
    assert.equal(opened.plain, 'stand-in-hysteria-password', JSON.stringify(opened));
    assert.equal(opened.extractable, false);
  } finally {
    await app.shutDown();
  }
});

test('settings: the preset fills the whitelist, a picker window adds a running program', async () => {
  const app = await launch(profile, {}, ['--skip-update']);
  try {
    await waitFor('the main screen', async () => (await pathname(app)) === '/vpn');
    await click(app, '.settings');
    await waitFor('the preset offer', async () => (await text(app, '.preset .heading')) === 'Вайтлист от Mirvak');
    await click(app, '.preset .apply');
    await waitFor('the preset entries', async () => (await texts(app, '.entry .type')).length === 7);
    assert.equal(await text(app, '.preset'), null);
    await screenshot(app, 'settings');

    await click(app, '.list-tab > button');
    await app.switchTo('whitelist-programs-choose');
    await waitFor('the picker', async () => (await pathname(app)) === '/programs-whitelist');
    await waitFor('the picker title', async () => (await text(app, 'header .title')) === 'Добавить программу в вайтлист');
    const first = await waitFor('the running programs', async () => (await texts(app, '.row .name'))[0]);
    await click(app, '.row .add');
    await waitFor('the mark', async () => (await texts(app, '.row .add'))[0] === 'Добавлено');

    await app.switchTo('main');
    await waitFor('the program in the whitelist', async () =>
      (await app.driver.executeScript(`return [...document.querySelectorAll('.entry .name')].map((el) => el.value)`)).includes(first));
    assert.equal((await texts(app, '.entry .type')).at(-1), 'Программа');
  } finally {
    await app.shutDown();
  }
});

test('a connect that does not come up shows the slow-connect notice, whose button disconnects', async () => {
  // The engine stand-in never brings its device up: the connect fails after its attempts.
  const app = await launch(profile, { MIRVAK_BOX_NO_TUN: '1' }, ['--skip-update']);
  try {
    await waitFor('the remembered location', async () => (await text(app, '.server')) === 'Финляндия');
    await click(app, '.power');
    await waitFor('the loading dots', async () => (await app.driver.findElements(By.css('.power .dots'))).length === 1);
    assert.equal(await app.driver.executeScript(`return document.querySelector('.power').disabled`), true);
    const notice = await waitFor('the notice', () => text(app, '.overlay .card'), 20000);
    assert.match(notice, /Подключение VPN происходит дольше обычного\. Пожалуйста, попробуйте еще раз\./);
    await click(app, '.overlay .ok');
    await waitFor('the notice to go', async () => (await text(app, '.overlay')) === null);
    assert.equal(await text(app, 'h1'), 'VPN не включен');
    assert.match(await app.driver.executeScript(`return localStorage.getItem('ping')`), /^\d+$/);
  } finally {
    await app.shutDown();
  }
});
