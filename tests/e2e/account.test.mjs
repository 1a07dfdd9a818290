// Signing in and out in the real program, against the service stand-in on loopback (the
// test build of the pages talks to 127.0.0.1:8787).

import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { By } from 'selenium-webdriver';
import { createServiceStandIn } from '../../tools/service-stand-in/server.mjs';
import { launch, makeProfile, waitFor } from './harness.mjs';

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

function text(app, selector) {
  return app.driver.executeScript(`const el = document.querySelector(${JSON.stringify(selector)}); return el && el.textContent.trim()`);
}

test('a subscriber signs in with a key, sees the main screen, and signs out again', async () => {
  const app = await launch(profile, {}, ['--skip-update']);
  try {
    await waitFor('the sign-in page', async () => (await text(app, 'h1')) === 'Привет, я VPNот Mirvak');
    await app.driver.findElement(By.css('button.primary')).click();
    const input = await waitFor('the key field', async () => (await app.driver.findElements(By.css('form input')))[0]);

    await input.sendKeys('NOT-A-KEY');
    await app.driver.findElement(By.css('form button[type=submit]')).click();
    await waitFor('the refusal', async () => (await text(app, '.message')) === 'Такого ключа не существует.');

    await input.clear();
    await input.sendKeys('MIRVAK-TEST-VALID');
    await app.driver.findElement(By.css('form button[type=submit]')).click();
    await waitFor('the main screen', async () => (await pathname(app)) === '/vpn');
    await waitFor('the heading', async () => (await text(app, 'h1')) === 'VPN не включен');
    // The window looked for a location at its start, before the sign-in: none yet.
    assert.equal(await text(app, '.server'), 'Выберите сервер');
    await waitFor('the profile', async () => (await text(app, '.user-info .name')) === 'Тест');
    assert.equal(await text(app, '.user-info .username'), '@mirvak_tester');
    assert.equal(standIn.hits('user/me'), 1);

    await app.driver.findElement(By.css('.user-info .logout')).click();
    await waitFor('the sign-in page again', async () => (await pathname(app)) === '/');
    assert.equal(await app.driver.executeScript('return document.cookie.includes("authToken=")'), false);
  } finally {
    await app.shutDown();
  }
});
