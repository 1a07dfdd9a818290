// Steps through the pages that several end-to-end files take.

import { By } from 'selenium-webdriver';
import { waitFor } from './harness.mjs';

export async function pathname(app) {
  return new URL(await app.driver.getCurrentUrl()).pathname;
}

export function text(app, selector) {
  return app.driver.executeScript(`const el = document.querySelector(${JSON.stringify(selector)}); return el && el.textContent.trim()`);
}

// True while the element or one of its ancestors is entering or leaving through a page
// transition: it may move between the moment WebDriver finds where to click and the press,
// or between the press and the release, and the click then lands on whatever is there.
const IN_TRANSITION = `for (let el = arguments[0]; el; el = el.parentElement) {
  if ([...el.classList].some((c) => /-(enter|leave)-(from|active|to)$/.test(c))) return true;
}
return false;`;

// The page may still be rendering what the last step brought (slower under the sanitizers),
// or bringing it in: the element is clicked once it is there and at rest.
export async function click(app, selector) {
  const element = await waitFor(selector, async () => {
    const found = (await app.driver.findElements(By.css(selector)))[0];
    // An element replaced meanwhile is looked for again.
    const moving = found && (await app.driver.executeScript(IN_TRANSITION, found).catch(() => true));
    return found && !moving ? found : null;
  });
  await element.click();
}

// Signs in with the stand-in's valid key and waits for the main screen.
export async function signIn(app) {
  await waitFor('the sign-in page', async () => (await text(app, 'h1')) === 'Привет, я VPNот Mirvak');
  await click(app, 'button.primary');
  const input = await waitFor('the key field', async () => (await app.driver.findElements(By.css('form input')))[0]);
  await input.sendKeys('MIRVAK-TEST-VALID');
  await click(app, 'form button[type=submit]');
  await waitFor('the main screen', async () => (await pathname(app)) === '/vpn');
}
