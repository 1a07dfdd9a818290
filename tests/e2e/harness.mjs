// Runs the real program under the X server of $DISPLAY, driven through
// WebKitWebDriver. Each launch gets its own driver; the program runs behind a
// small wrapper that records its exit code.

import { spawn, execFileSync } from 'node:child_process';
import { mkdtempSync, writeFileSync, readFileSync, readdirSync, readlinkSync, existsSync, chmodSync, rmSync } from 'node:fs';
import { createServer } from 'node:net';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { WebDriver, Capabilities } from 'selenium-webdriver';
import { Executor, HttpClient } from 'selenium-webdriver/http/index.js';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
export const buildDir = process.env.MIRVAK_BUILD_DIR ?? path.join(root, 'build/linux-debug');
export const program = process.env.MIRVAK_PROGRAM ?? path.join(buildDir, 'src/mirvak-vpn');

export const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// Keeps what a window shows beside the build, as e2e-<name>.png, once its transitions
// (0.3 s) are over: for looking at, and for comparing two builds pixel by pixel.
export async function screenshot(app, name) {
  await sleep(600);
  writeFileSync(path.join(buildDir, `e2e-${name}.png`), Buffer.from(await app.driver.takeScreenshot(), 'base64'));
}

export async function waitFor(what, probe, timeoutMs = 15000) {
  const end = Date.now() + timeoutMs;
  for (;;) {
    const value = await probe();
    if (value) return value;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await sleep(100);
  }
}

function freePort() {
  return new Promise((resolve, reject) => {
    const server = createServer();
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
    server.on('error', reject);
  });
}

// A user profile: the data folder that the program keeps between runs.
export function makeProfile() {
  const home = mkdtempSync(path.join(tmpdir(), 'mirvak-e2e-'));
  return {
    home,
    dataHome: path.join(home, 'data'),
    appDir: path.join(home, 'data', 'com.mirvak-vpn.app'),
    // The web view's helper processes outlive the program by a moment and may
    // still write their caches: keep trying for a few seconds.
    remove: () => {
      const end = Date.now() + 10000;
      for (;;) {
        try {
          rmSync(home, { recursive: true, force: true, maxRetries: 10, retryDelay: 100 });
          return;
        } catch (error) {
          if (Date.now() > end) throw error;
        }
      }
    },
  };
}

// The pids of the executable's processes running for the profile (not its web processes).
export function pidsOf(exe, profile) {
  const found = [];
  for (const entry of readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      if (readlinkSync(`/proc/${entry}/exe`) !== exe) continue;
      const environ = readFileSync(`/proc/${entry}/environ`, 'utf8').split('\0');
      if (environ.includes(`XDG_DATA_HOME=${profile.dataHome}`)) found.push(Number(entry));
    } catch {
      // gone meanwhile
    }
  }
  return found;
}

// A process and every process below it, by pid.
export function descendants(pid) {
  const all = [pid];
  for (let i = 0; i < all.length; i++) {
    try {
      for (const task of readdirSync(`/proc/${all[i]}/task`)) {
        const text = readFileSync(`/proc/${all[i]}/task/${task}/children`, 'utf8').trim();
        if (text) all.push(...text.split(/\s+/).map(Number));
      }
    } catch {
      // gone meanwhile
    }
  }
  return all;
}

// What the process holds in memory now, in MiB.
export function residentMib(pid) {
  return Number(/^VmRSS:\s+(\d+)/m.exec(readFileSync(`/proc/${pid}/status`, 'utf8'))[1]) / 1024;
}

// Where the GL driver keeps the shaders it compiled: beside the build, shared by every
// start. Without a GPU the driver compiles each shader with LLVM on the web process's main
// thread, and a start without the cache spends seconds of a busy machine on it, with no
// timer and no frame in the page meanwhile. Not in the profile: helper processes that
// outlive the program still write to it, racing the profile's removal.
export const shaderCache = path.join(buildDir, 'e2e-shader-cache');

// The environment the program runs in for a profile.
export function programEnv(profile) {
  return {
    ...process.env,
    HOME: profile.home,
    XDG_DATA_HOME: profile.dataHome,
    XDG_CONFIG_HOME: path.join(profile.home, 'config'),
    XDG_CACHE_HOME: path.join(profile.home, 'cache'),
    NO_AT_BRIDGE: '1',
    MESA_SHADER_CACHE_DIR: shaderCache,
  };
}

// Starts the program (or another web-view program that WebDriver can drive) for the
// profile, with extra environment and command-line arguments; resolves when the main
// window's page is there. The result drives it and knows how the process ended.
export async function launch(profile, extraEnv = {}, args = [], binary = program) {
  const run = mkdtempSync(path.join(profile.home, 'run-'));
  const exitFile = path.join(run, 'exit-code');
  const wrapper = path.join(run, 'program.sh');
  // The moment of the program's start (ns since the epoch), for start-up figures.
  writeFileSync(wrapper, `#!/bin/sh\ndate +%s%N > "${run}/started"\n"${binary}" "$@" >> "${run}/program.log" 2>&1\necho $? > "${exitFile}"\n`);
  chmodSync(wrapper, 0o755);

  const port = await freePort();
  const env = { ...programEnv(profile), ...extraEnv };
  delete env.NOUPDATE;
  const driverProcess = spawn('WebKitWebDriver', [`--port=${port}`], { env, stdio: 'ignore' });
  const url = `http://127.0.0.1:${port}`;
  await waitFor('WebKitWebDriver', async () => {
    try {
      return (await fetch(`${url}/status`)).ok;
    } catch {
      return false;
    }
  });
  const capabilities = new Capabilities({
    'webkitgtk:browserOptions': { binary: wrapper, args: ['--automation', ...args] },
  });
  const driver = await WebDriver.createSession(new Executor(new HttpClient(url)), capabilities);
  const session = new Session(driver, driverProcess, exitFile);
  session.runDir = run;
  await session.waitForPage();
  return session;
}

export class Session {
  constructor(driver, driverProcess, exitFile) {
    this.driver = driver;
    this.driverProcess = driverProcess;
    this.exitFile = exitFile;
  }

  // The process's exit code once it has ended, else null.
  exitCode() {
    return existsSync(this.exitFile) ? Number(readFileSync(this.exitFile, 'utf8').trim()) : null;
  }

  async waitForPage() {
    await waitFor('the page and its bridge', () =>
      this.driver
        .executeScript('return document.readyState === "complete" && !!window.__MIRVAK_IPC__')
        .catch(() => false),
    );
  }

  // Invokes a command from the current window's page: {ok, value} or {ok: false, error}.
  invoke(cmd, args = {}) {
    return this.driver.executeAsyncScript(
      `const [cmd, args, done] = arguments;
       window.__MIRVAK_IPC__.invoke(cmd, args).then(
         (value) => done({ ok: true, value: value === undefined ? null : value }),
         (error) => done({ ok: false, error }));`,
      cmd,
      args,
    );
  }

  // Switches WebDriver to the window whose page has this label.
  async switchTo(label) {
    const handle = await waitFor(`window ${label}`, async () => {
      for (const h of await this.driver.getAllWindowHandles()) {
        await this.driver.switchTo().window(h);
        const found = await this.driver
          .executeScript('return window.__MIRVAK_IPC__ && window.__MIRVAK_IPC__.label')
          .catch(() => null);
        if (found === label) return h;
      }
      return null;
    });
    await this.waitForPage();
    return handle;
  }

  // Ends the session; the program must have ended or is ended by the driver.
  async close() {
    await this.driver.quit().catch(() => {});
    this.driverProcess.kill();
    await new Promise((resolve) => {
      if (this.driverProcess.exitCode !== null) resolve();
      else this.driverProcess.once('exit', resolve);
    });
  }

  // Destroys every window from the main page (which may act on all) and
  // waits for the program to end with its last window.
  async shutDown() {
    const labels = [];
    for (const handle of await this.driver.getAllWindowHandles().catch(() => [])) {
      await this.driver.switchTo().window(handle).catch(() => {});
      const label = await this.driver
        .executeScript('return window.__MIRVAK_IPC__ && window.__MIRVAK_IPC__.label')
        .catch(() => null);
      if (label) labels.push(label);
    }
    if (labels.includes('main')) {
      await this.switchTo('main').catch(() => {});
      for (const label of [...labels.filter((l) => l !== 'main'), 'main']) {
        await this.driver
          .executeScript(`window.__MIRVAK_IPC__.invoke('plugin:window|destroy', { label: arguments[0] });`, label)
          .catch(() => {});
      }
    }
    const ended = await waitFor('the program to end', () => {
      const code = this.exitCode();
      return code === null ? null : { code };
    });
    await this.close();
    return ended.code;
  }
}

// The top-level X windows of the program: id, size and depth.
export function programWindows() {
  const tree = execFileSync('xwininfo', ['-root', '-tree'], { encoding: 'utf8' });
  return tree
    .split('\n')
    .filter((line) => line.includes('"mirvak-vpn"'))
    .map((line) => {
      const id = line.trim().split(/\s+/)[0];
      const info = execFileSync('xwininfo', ['-id', id], { encoding: 'utf8' });
      const field = (name) => Number(new RegExp(`${name}:\\s+(\\d+)`).exec(info)[1]);
      const hints = execFileSync('xprop', ['-id', id, '_MOTIF_WM_HINTS'], { encoding: 'utf8' });
      return {
        id,
        width: field('Width'),
        height: field('Height'),
        depth: field('Depth'),
        mapped: /Map State:\s+IsViewable/.test(info),
        motifHints: hints.includes('=') ? hints.split('=')[1].split(',').map((v) => Number(v.trim())) : null,
      };
    });
}
