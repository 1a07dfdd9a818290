// The signed-in screens in the real program, against the service stand-in on loopback:
// the server list with real pings of loopback addresses, the remembered location across a
// restart, the settings page and a program picker window with the real running programs.

import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import path from 'node:path';
import { By } from 'selenium-webdriver';
import { createServiceStandIn } from '../../tools/service-stand-in/server.mjs';
import { launch as launchProgram, makeProfile, waitFor, screenshot } from './harness.mjs';
import { startSecretService } from './secret-service.mjs';
import { click, pathname, signIn } from './steps.mjs';

let profile;
let standIn;
let secretService;
before(async () => {
  profile = makeProfile();
  standIn = createServiceStandIn();
  await standIn.listen(8787);
  // The remembered location keeps its password with the user's Secret Service.
  secretService = await startSecretService(path.join(profile.home, 'keyring'));
});
after(async () => {
  await secretService.stop();
  profile.remove();
  await standIn.close();
});

function launch(profileToUse, env, args) {
  return launchProgram(profileToUse, { ...secretService.env, ...env }, args);
}

function texts(app, selector) {
  return app.driver.executeScript(
    `return [...document.querySelectorAll(${JSON.stringify(selector)})].map((el) => el.textContent.trim())`);
}

async function text(app, selector) {
  return (await texts(app, selector))[0] ?? null;
}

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
    const server = await app.driver.executeScript(
      `return document.querySelector('#__nuxt').__vue_app__.$nuxt.payload.state['$scurrent-server']`);
    assert.equal(server.password, 'stand-in-hysteria-password');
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
