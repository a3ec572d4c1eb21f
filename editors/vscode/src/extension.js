// The VS Code client of `vetaid-cobol --lsp`: starts the server for COBOL
// files, hands it the `vetaid.*` settings (at start and on every change,
// without a restart), shows its state in the status bar, and offers the
// commands "vetaid: Restart server" and "vetaid: Open report page".
'use strict';
const vscode = require('vscode');
const {LanguageClient, State, CloseAction, ErrorAction, RevealOutputChannelOn} = require('vscode-languageclient/node');
const fs = require('fs');
const os = require('os');
const path = require('path');
const {execFile} = require('child_process');

let client;             // the running client, or undefined
let output;             // the "vetaid" output channel, shared by every client
let status;             // the status bar item
let starting;           // the promise of the start in progress
let crashes = [];       // times the server died, for the restart policy

function config() {
  return vscode.workspace.getConfiguration('vetaid');
}

function workspaceRoot() {
  const f = vscode.workspace.workspaceFolders;
  return f && f.length && f[0].uri.scheme === 'file' ? f[0].uri.fsPath : undefined;
}

// The settings as the server reads them (flat keys: disable and enable,
// not rules.disable): see cli/cobol/lsp/server.h.
function serverSettings() {
  const c = config();
  return {
    copyDirs: c.get('copyDirs', []),
    sourceFormat: c.get('sourceFormat', 'fixed'),
    disable: c.get('rules.disable', []),
    enable: c.get('rules.enable', []),
    debounceMs: c.get('debounceMs', 20),
  };
}

// The server program: vetaid.path (a relative one from the workspace root,
// `~` the home folder), else vetaid-cobol on PATH. Undefined when there is
// no such executable file, so that the user gets a message naming what was
// looked for rather than a bare spawn error.
function findServer() {
  let given = config().get('path', '').trim();
  const executable = (p) => {
    try {
      fs.accessSync(p, fs.constants.X_OK);
      return fs.statSync(p).isFile();
    } catch {
      return false;
    }
  };
  if (given) {
    if (given === '~' || given.startsWith('~/')) given = path.join(os.homedir(), given.slice(1));
    if (!path.isAbsolute(given)) given = path.resolve(workspaceRoot() || process.cwd(), given);
    return {program: executable(given) ? given : undefined, lookedFor: given};
  }
  for (const dir of (process.env.PATH || '').split(path.delimiter)) {
    if (dir && executable(path.join(dir, 'vetaid-cobol'))) return {program: path.join(dir, 'vetaid-cobol'), lookedFor: 'vetaid-cobol'};
  }
  return {program: undefined, lookedFor: 'vetaid-cobol on PATH'};
}

function setStatus(state, detail) {
  const look = {
    starting: ['$(sync~spin) vetaid', 'vetaid-cobol --lsp is starting'],
    running: ['$(check) vetaid', 'vetaid-cobol --lsp is running'],
    stopped: ['$(error) vetaid', 'vetaid-cobol --lsp is not running'],
  }[state];
  status.text = look[0];
  status.tooltip = look[1] + (detail ? ': ' + detail : '') + ' (click for its output)';
  status.backgroundColor = state === 'stopped' ? new vscode.ThemeColor('statusBarItem.errorBackground') : undefined;
  status.show();
}

async function fail(message) {
  setStatus('stopped', message);
  output.appendLine('vetaid: ' + message);
  const choice = await vscode.window.showErrorMessage('vetaid: ' + message, 'Show output', 'Open settings');
  if (choice === 'Show output') output.show(true);
  else if (choice === 'Open settings') vscode.commands.executeCommand('workbench.action.openSettings', 'vetaid.path');
}

// After a crash the server is started again, up to four times in three
// minutes; then the user is told, with the output one click away. A client
// whose start failed (its own message said so) or that was replaced is not
// restarted.
function errorHandler(self) {
  return {
    error: () => ({action: ErrorAction.Continue}),
    closed: () => {
      if (client !== self.client || self.failed) return {action: CloseAction.DoNotRestart, handled: true};
      const now = Date.now();
      crashes = crashes.filter((t) => now - t < 180000);
      crashes.push(now);
      if (crashes.length <= 4) {
        output.appendLine('vetaid: the server stopped; starting it again');
        return {action: CloseAction.Restart, handled: true};
      }
      self.failed = true;
      fail('vetaid-cobol --lsp stopped five times in three minutes and is not started again ' +
           '("vetaid: Restart server" tries anew)');
      return {action: CloseAction.DoNotRestart, handled: true};
    },
  };
}

async function start() {
  const {program, lookedFor} = findServer();
  if (!program) {
    await fail('cannot find ' + lookedFor + ': install the native vetaid-cobol or set "vetaid.path"');
    return;
  }
  setStatus('starting', program);
  output.appendLine('vetaid: starting ' + program + ' --lsp');
  const languages = config().get('languages', ['cobol', 'COBOL']);
  const self = {client: undefined, failed: false};
  const c = new LanguageClient('vetaid', 'vetaid', {command: program, args: ['--lsp'], options: {cwd: workspaceRoot()}}, {
    documentSelector: languages.flatMap((language) => [{scheme: 'file', language}, {scheme: 'untitled', language}]),
    initializationOptions: serverSettings(),
    outputChannel: output,
    revealOutputChannelOn: RevealOutputChannelOn.Never,
    errorHandler: errorHandler(self),
    // A failed start is reported once, where start() fails.
    initializationFailedHandler: () => false,
    middleware: {
      workspace: {
        // The server asks for the section "vetaid"; answer in its own terms.
        configuration: async (params, token, next) => {
          const result = await next(params, token);
          if (!Array.isArray(result)) return result;
          return params.items.map((item, i) => (item.section === 'vetaid' ? serverSettings() : result[i]));
        },
      },
    },
  });
  c.onDidChangeState((e) => {
    if (client !== c) return;  // a client being replaced says nothing
    if (e.newState === State.Running) setStatus('running', program);
    else if (e.newState === State.Starting) setStatus('starting', program);
    else setStatus('stopped');
  });
  client = self.client = c;
  try {
    await c.start();
  } catch (e) {
    if (self.failed) return;
    self.failed = true;
    fail('vetaid-cobol --lsp did not start (' + (e && e.message ? e.message : String(e)) + ')');
  }
}

async function stop() {
  const c = client;
  client = undefined;
  if (c) {
    try {
      await c.stop(2000);
    } catch (e) {
      output.appendLine('vetaid: stopping the server: ' + (e && e.message ? e.message : String(e)));
    }
  }
}

async function restart() {
  if (starting) await starting;
  crashes = [];
  starting = (async () => {
    await stop();
    await start();
  })();
  try {
    await starting;
  } finally {
    starting = undefined;
  }
}

// The HTML page of the current file, made by `vetaid-cobol --html` with the
// settings of the server, written beside the extension's other files and
// shown in a webview; a link opens it in the browser.
async function openReportPage(context) {
  const editor = vscode.window.activeTextEditor;
  if (!editor || editor.document.uri.scheme !== 'file') {
    vscode.window.showErrorMessage('vetaid: open a COBOL file (saved on disk) first');
    return;
  }
  const doc = editor.document;
  if (doc.isDirty) await doc.save();
  const {program, lookedFor} = findServer();
  if (!program) {
    await fail('cannot find ' + lookedFor + ': install the native vetaid-cobol or set "vetaid.path"');
    return;
  }
  const s = serverSettings();
  const root = workspaceRoot();
  const args = [];
  for (const d of s.copyDirs) args.push('-I', root && !path.isAbsolute(d) ? path.join(root, d) : d);
  if (s.sourceFormat === 'free' || s.sourceFormat === 'variable') args.push('--' + s.sourceFormat);
  for (const r of s.disable) args.push('--disable', r);
  for (const r of s.enable) args.push('--enable', r);
  const dir = context.globalStorageUri.fsPath;
  fs.mkdirSync(dir, {recursive: true});
  const page = path.join(dir, path.basename(doc.fileName).replace(/\.[^.]*$/, '') + '.html');
  args.push('--html', page, doc.fileName);
  fs.rmSync(page, {force: true});
  output.appendLine('vetaid: ' + program + ' ' + args.join(' '));
  const ran = await new Promise((resolve) =>
    execFile(program, args, {cwd: root, maxBuffer: 64 << 20, timeout: 120000}, (error, stdout, stderr) =>
      resolve({error, stderr})));
  // Exit status 1 means findings; the page is written all the same.
  if (ran.error && ran.error.code !== 1 || !fs.existsSync(page)) {
    output.appendLine(ran.stderr || String(ran.error));
    await fail('vetaid-cobol could not write the report page of ' + path.basename(doc.fileName) +
               (ran.stderr ? ': ' + ran.stderr.trim().split('\n')[0] : ''));
    return;
  }
  const panel = vscode.window.createWebviewPanel('vetaid.report', 'vetaid: ' + path.basename(page), vscode.ViewColumn.Beside,
                                                 {enableScripts: true, enableFindWidget: true});
  panel.webview.html = fs.readFileSync(page, 'utf8');
  output.appendLine('vetaid: wrote ' + page);
  vscode.window.showInformationMessage('vetaid: wrote ' + page, 'Open in browser').then((choice) => {
    if (choice) vscode.env.openExternal(vscode.Uri.file(page));
  });
}

async function activate(context) {
  output = vscode.window.createOutputChannel('vetaid');
  status = vscode.window.createStatusBarItem('vetaid.status', vscode.StatusBarAlignment.Left, 0);
  status.name = 'vetaid';
  status.command = 'vetaid.showOutput';
  context.subscriptions.push(
      output, status,
      vscode.commands.registerCommand('vetaid.restartServer', restart),
      vscode.commands.registerCommand('vetaid.showOutput', () => output.show(true)),
      vscode.commands.registerCommand('vetaid.openReportPage', () => openReportPage(context)),
      vscode.workspace.onDidChangeConfiguration((e) => {
        if (e.affectsConfiguration('vetaid.path') || e.affectsConfiguration('vetaid.languages')) {
          restart();
        } else if (e.affectsConfiguration('vetaid') && client && client.isRunning()) {
          // The server takes settings given in the notification itself and
          // analyses every open program again with them.
          const settings = serverSettings();
          output.appendLine('vetaid: settings changed: ' + JSON.stringify(settings));
          client.sendNotification('workspace/didChangeConfiguration', {settings: {vetaid: settings}});
        }
      }));
  await restart();
}

async function deactivate() {
  await stop();
}

module.exports = {activate, deactivate};
