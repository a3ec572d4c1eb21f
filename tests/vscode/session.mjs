// A session of the real VS Code workbench for the extension's test and its
// benchmark: code-server (set up by tests/vscode/install-code-server) with
// the .vsix installed into a fresh user-data and extensions folder, serving
// a workspace, shown in headless Chromium through playwright-core.
import {spawn, spawnSync} from 'node:child_process';
import fs from 'node:fs';
import net from 'node:net';
import path from 'node:path';
import {createRequire} from 'node:module';

const chromiumPath = '/usr/bin/chromium';

// Thrown when the session cannot be set up here: the caller skips.
export class Unavailable extends Error {}

// Starts code-server on `workspace` (a folder the caller filled, under
// `out`) with `vsix` installed and vetaid.path set to `server`, and opens
// it in Chromium. Everything else it writes goes under `out`.
export async function openSession({repo, server, vsix, out, codeServerDir, workspace, settings = {},
                                   viewport = {width: 1400, height: 1300}}) {
  const entry = path.join(codeServerDir, 'node_modules', 'code-server', 'out', 'node', 'entry.js');
  if (!fs.existsSync(path.join(codeServerDir, '.vetaid-installed')) || !fs.existsSync(entry))
    throw new Unavailable('code-server is not set up in ' + codeServerDir + ' (scripts/bootstrap sets it up)');
  let chromium;
  try {
    ({chromium} = createRequire(path.join(repo, 'build', 'npm', 'package.json'))('playwright-core'));
  } catch (e) {
    throw new Unavailable('playwright-core is not installed in build/npm (scripts/bootstrap installs it)');
  }
  if (!fs.existsSync(chromiumPath)) throw new Unavailable(chromiumPath + ' is not installed');
  if (!fs.existsSync(vsix)) throw new Error(vsix + ' was not built (scripts/bootstrap installs the npm tools it needs)');

  // A fresh user-data folder and extensions folder, every run.
  const userData = path.join(out, 'user-data'), extensions = path.join(out, 'extensions');
  for (const d of [userData, extensions]) fs.rmSync(d, {recursive: true, force: true});
  fs.mkdirSync(path.join(userData, 'User'), {recursive: true});
  fs.mkdirSync(extensions, {recursive: true});
  fs.writeFileSync(path.join(userData, 'User', 'settings.json'), JSON.stringify({
    'vetaid.path': server,
    'security.workspace.trust.enabled': false,
    'workbench.startupEditor': 'none',
    'workbench.tips.enabled': false,
    'extensions.autoCheckUpdates': false,
    'update.mode': 'none',
    'telemetry.telemetryLevel': 'off',
    'git.enabled': false,
    ...settings,
  }, null, 2));
  const config = path.join(out, 'code-server.yaml');
  fs.writeFileSync(config, 'auth: none\n');
  const common = ['--config', config, '--user-data-dir', userData, '--extensions-dir', extensions];
  // code-server writes nothing into the user's home with these set.
  const env = {...process.env, XDG_CONFIG_HOME: path.join(out, 'xdg-config'), XDG_DATA_HOME: path.join(out, 'xdg-data')};

  const install = spawnSync(process.execPath, [entry, ...common, '--install-extension', vsix],
                            {encoding: 'utf8', env, timeout: 120000});
  if (install.status !== 0 || !/successfully installed/.test(install.stdout))
    throw new Error('code-server --install-extension ' + vsix + ' failed:\n' + install.stdout + install.stderr);

  const port = await new Promise((resolve) => {
    const s = net.createServer().listen(0, '127.0.0.1', () => {
      const p = s.address().port;
      s.close(() => resolve(p));
    });
  });
  const logFile = path.join(out, 'code-server.log');
  const log = fs.openSync(logFile, 'w');
  const cs = spawn(process.execPath,
                   [entry, ...common, '--auth', 'none', '--bind-addr', '127.0.0.1:' + port, '--disable-telemetry',
                    '--disable-update-check', '--disable-workspace-trust', '--disable-getting-started-override',
                    workspace],
                   {env, detached: true, stdio: ['ignore', log, log]});
  const stopCodeServer = () => {
    try {
      process.kill(-cs.pid, 'SIGTERM');
    } catch {}
  };
  process.on('exit', stopCodeServer);
  for (let i = 0;; ++i) {
    if (await fetch('http://127.0.0.1:' + port + '/healthz').then((r) => r.ok, () => false)) break;
    if (i === 300 || cs.exitCode !== null) {
      stopCodeServer();
      throw new Error('code-server did not answer on port ' + port + ':\n' + fs.readFileSync(logFile, 'utf8'));
    }
    await new Promise((r) => setTimeout(r, 100));
  }

  let browser;
  try {
    browser = await chromium.launch({
      executablePath: chromiumPath,
      headless: true,
      // Chromium's sandbox cannot run as root; elsewhere it stays on.
      chromiumSandbox: !(process.getuid && process.getuid() === 0),
      args: ['--disable-gpu', '--no-first-run', '--disable-background-networking', '--disable-component-update',
             '--disable-sync'],
    });
  } catch (e) {
    stopCodeServer();
    throw new Unavailable('Chromium does not start here: ' + String(e.message).split('\n')[0]);
  }
  const page = await browser.newPage({viewport});
  const s = new Session(page, userData);
  s.close = async () => {
    await browser.close().catch(() => {});
    stopCodeServer();
  };
  await page.goto('http://127.0.0.1:' + port + '/?folder=' + encodeURIComponent(workspace));
  await page.locator('.monaco-workbench').waitFor({timeout: 60000});
  await page.locator('.explorer-folders-view').waitFor({timeout: 60000});
  return s;
}

// What a test does in the workbench, as a user would: keys, clicks, and
// reading what is shown.
class Session {
  constructor(page, userData) {
    this.page = page;
    this.userData = userData;
    this.statusItem = page.locator('.statusbar-item', {hasText: 'vetaid'}).first();
  }

  wait(ms) {
    return this.page.waitForTimeout(ms);
  }

  // Waits for fn() to hold, polling; false when it does not within ms.
  async until(fn, ms = 20000) {
    const end = Date.now() + ms;
    for (;;) {
      if (await fn().catch(() => false)) return true;
      if (Date.now() > end) return false;
      await this.wait(50);
    }
  }

  // The rows of the Problems panel as text, a finding's rule id shown as the
  // panel shows it: `vetaid(recursive-perform)` (the brackets come from CSS).
  // The list draws only the rows in view: the viewport is tall enough for all.
  problems() {
    return this.page.evaluate(() => [...document.querySelectorAll('.markers-panel .monaco-list-row')].map((r) => {
      const source = r.querySelector('.marker-source'), code = r.querySelector('.marker-code');
      return r.innerText.replace(/\s+/g, ' ') + (source && code ? ' ' + source.innerText + '(' + code.innerText + ')' : '');
    }).join('\n'));
  }

  cursor() {
    return this.page.locator('.statusbar-item', {hasText: /^Ln \d+, Col \d+/}).first().textContent();
  }

  activeTab() {
    return this.page.locator('.editor-group-container.active .tab.active').first().textContent();
  }

  async quickInput(keys, text) {
    await this.page.keyboard.press(keys);
    await this.page.locator('.quick-input-widget input').waitFor({state: 'visible', timeout: 10000});
    await this.page.keyboard.type(text);
    await this.wait(300);
  }

  // Opens a file of the workspace's top folder from the explorer (keys
  // could go to a webview that has the focus).
  async openFile(name) {
    await this.page.locator('.explorer-folders-view .monaco-list-row', {hasText: name}).first().click();
    return this.until(async () => (await this.activeTab()).includes(name), 10000);
  }

  async goTo(line, column) {
    await this.quickInput('Control+G', line + ':' + column);
    await this.page.keyboard.press('Enter');
    return this.until(async () => (await this.cursor()).trim() === 'Ln ' + line + ', Col ' + column, 5000);
  }

  // Runs a command from the palette; false when the palette has no such command.
  async runCommand(title) {
    await this.quickInput('F1', title);
    const row = this.page.locator('.quick-input-list .monaco-list-row', {hasText: title}).first();
    if (!(await row.waitFor({timeout: 10000}).then(() => true, () => false))) {
      await this.page.keyboard.press('Escape');
      return false;
    }
    await this.page.keyboard.press('Enter');
    return true;
  }
}
