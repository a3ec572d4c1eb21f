// The HTML page of vetaid-cobol as a browser shows it: the page is made by
// vetaid-cobol.exe under Wine, opened from disk in headless Chromium through
// the DevTools protocol, and checked on the rendered DOM.
//
//   node page_test.mjs REPO BIN_DIR OUT_DIR [CORPUS]
//
// Exits 0 when every check passes, 1 when one fails, 77 (skipped) when
// Chromium or the protocol client is not there or Chromium cannot start.
// Leaves OUT_DIR/example.png, a screenshot of the bundled example's page.
import {spawnSync} from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import {createRequire} from 'node:module';
import {pathToFileURL} from 'node:url';

const [repo, bin, out, corpus] = process.argv.slice(2).map((a) => path.resolve(a));
const SKIP = 77;
const chromiumPath = '/usr/bin/chromium';

function skip(why) {
  console.log('SKIPPED: ' + why);
  process.exit(SKIP);
}

let chromium;
try {
  const require = createRequire(path.join(repo, 'build', 'npm', 'package.json'));
  ({chromium} = require('playwright-core'));
} catch (e) {
  skip('playwright-core is not installed in build/npm (scripts/bootstrap installs it)');
}
if (!fs.existsSync(chromiumPath)) skip(chromiumPath + ' is not installed');

fs.mkdirSync(out, {recursive: true});
let failures = 0;
function check(ok, what) {
  if (!ok) {
    ++failures;
    console.log('FAILED: ' + what);
  }
}
function same(actual, expected, what) {
  const a = JSON.stringify(actual), e = JSON.stringify(expected);
  check(a === e, what + '\n    expected ' + e + '\n    actual   ' + a);
}

// vetaid-cobol.exe under Wine; absolute Unix paths reach it on drive Z:.
const exe = path.join(bin, 'vetaid-cobol.exe');
function tool(args, opts = {}) {
  const winArgs = args.map((a) => (a.startsWith('/') ? 'Z:' + a : a));
  const env = {...process.env};
  // No dot on the Unix PATH that the tool's helper shell searches.
  const script = opts.noDot ? '. "$1"; shift; PATH=/nonexistent exec /usr/bin/wine "$@"'
                            : '. "$1"; shift; exec wine "$@"';
  const r = spawnSync('bash', ['-c', script, 'sh', path.join(repo, 'scripts', 'wine-env'), exe, ...winArgs],
                      {env, encoding: 'latin1', cwd: opts.cwd, timeout: 240000, maxBuffer: 256 << 20});
  if (r.status !== 0 && r.status !== 1) {
    console.log(r.stdout + r.stderr);
    throw new Error('vetaid-cobol exited with ' + r.status + ' for ' + args.join(' '));
  }
  return r;
}

const profile = fs.mkdtempSync(path.join(os.tmpdir(), 'vetaid-html-chromium-'));
let context;
try {
  context = await chromium.launchPersistentContext(profile, {
    executablePath: chromiumPath,
    headless: true,
    // Chromium's sandbox cannot run as root; elsewhere it stays on.
    chromiumSandbox: !(process.getuid && process.getuid() === 0),
    args: ['--disable-gpu', '--no-first-run', '--disable-background-networking', '--disable-component-update',
           '--disable-sync'],
    viewport: {width: 1400, height: 1000},
  });
} catch (e) {
  fs.rmSync(profile, {recursive: true, force: true});
  skip('Chromium does not start here: ' + String(e.message).split('\n')[0]);
}

// Opens a page file; every console error, page error and request for
// anything but the file itself counts as a failure.
async function open(file) {
  const page = await context.newPage();
  const problems = [];
  page.on('console', (m) => { if (m.type() === 'error') problems.push('console: ' + m.text()); });
  page.on('pageerror', (e) => problems.push('page error: ' + e.message));
  const url = pathToFileURL(file).href;
  page.on('request', (r) => { if (r.url() !== url) problems.push('request: ' + r.url()); });
  await page.goto(url);
  return {page, problems};
}

function done(name, p) {
  same(p.problems, [], name + ': no console errors, page errors or requests');
  return p.page.close();
}

// The rows of a program's findings table: [rule, severity, line].
function findingRows(page, i) {
  return page.$$eval('#prog-' + i + ' table.findings tbody tr', (rows) => rows.map((tr) =>
    [tr.cells[0].textContent, tr.cells[1].textContent, Number(tr.cells[2].textContent)]));
}
// The procedure names whose header lines are highlighted in the listing.
function markedProcs(page, i) {
  return page.$$eval('#prog-' + i + ' .listing div.hl', (divs) => {
    const seen = [];
    for (const d of divs) if (!seen.includes(d.dataset.proc)) seen.push(d.dataset.proc);
    return seen.map(Number);
  });
}
function graphNodes(page, i) {
  return page.$$eval('#prog-' + i + ' .graph svg g.node', (gs) => gs.map((g) => g.id));
}
function rangeRows(page, i) {
  return page.$$eval('#prog-' + i + ' table.ranges tbody tr', (rows) => rows.map((tr) => Number(tr.dataset.k)));
}
async function show(page, i) {
  await page.evaluate((n) => window.vetaidReport.render(n), i);
}

try {
  // ---- the bundled example ----
  const example = path.join(out, 'example.html');
  tool(['--html', example]);
  {
    const p = await open(example);
    const {page} = p;
    await show(page, 0);
    // The rows are the findings the text report ends with, in its order.
    const gcc = fs.readFileSync(path.join(repo, 'tests', 'cobol', 'expected', 'payroll-demo.txt'), 'latin1')
      .split('\n').map((l) => /^bundled:payroll-demo\.cbl:(\d+):\d+: (error|warning|note): .* \[([a-z-]+)\]$/.exec(l))
      .filter((m) => m).map((m) => [m[3], m[2], Number(m[1])]);
    check(gcc.length >= 10, 'example: the expected findings are read from the text report');
    same(await findingRows(page, 0), gcc, 'example: findings table');
    const doc = JSON.parse(tool(['--json']).stdout);
    const expectRanges = doc.rangeNames.map((r, k) => ('start' in r ? k : -1)).filter((k) => k >= 0);
    const ranges = await rangeRows(page, 0);
    same(ranges, expectRanges, 'example: ranges table');
    same((await graphNodes(page, 0)).sort(), ranges.map((k) => 'p0-r' + k).sort(), 'example: one graph node per range');

    // Procedure numbers by name, from the listing's header lines; ranges by
    // name from the table.
    const procOf = Object.fromEntries(await page.$$eval('#prog-0 .listing div.hdr', (ds) =>
      ds.map((d) => [d.textContent.replace(/^\s*\d+\s*/, '').replace(/\.$/, ''), Number(d.dataset.proc)])));
    const nums = (names) => names.map((n) => procOf[n]).sort((a, b) => a - b);
    const rangeOf = Object.fromEntries(await page.$$eval('#prog-0 table.ranges tbody tr', (trs) =>
      trs.map((tr) => [tr.cells[1].textContent, Number(tr.dataset.k)])));
    const readRange = rangeOf['READ-EMPLOYEE THRU CHECK-EMPLOYEE'];
    check(readRange !== undefined, 'example: the range READ-EMPLOYEE THRU CHECK-EMPLOYEE is listed');

    // Clicking a node of the graph: READ-EMPLOYEE THRU CHECK-EMPLOYEE,
    // with FATAL-ERROR reached by its GO TO.
    await page.click('#prog-0 .graph g.node[id="p0-r' + readRange + '"]');
    same(await markedProcs(page, 0), nums(['READ-EMPLOYEE', 'CHECK-EMPLOYEE', 'FATAL-ERROR']),
         'example: clicking a range in the graph marks its procedures');
    check(await page.$eval('#p0-row-' + readRange, (tr) => tr.classList.contains('selected')),
          'example: its row is selected');
    check(await page.$eval('#prog-0 g.node[id="p0-r' + readRange + '"]', (g) => g.classList.contains('selected')),
          'example: its node is selected');
    // Clicking a row of the ranges table moves the marks.
    await page.click('#p0-row-' + rangeOf['WALK-TREE'] + ' td:nth-child(2)');
    same(await markedProcs(page, 0), nums(['WALK-TREE']), 'example: clicking WALK-TREE in the table marks it');
    same(await page.$$eval('#prog-0 .listing div.unreach', (ds) => [...new Set(ds.map((d) => Number(d.dataset.proc)))]),
         nums(['UNUSED-PARAGRAPH']), 'example: the unreachable paragraph is greyed');
    // A related location is a link to its line in the listing.
    const link = await page.$eval('#prog-0 table.findings ul.related a', (a) => a.getAttribute('href'));
    await page.click('#prog-0 table.findings ul.related a');
    check(await page.$eval(link, (d) => d.classList.contains('target')), 'example: a related link marks its line');
    // The graph's legend names each style that dot_source draws.
    same(await page.$$eval('#prog-0 ul.legend li', (lis) => lis.map((li) => li.dataset.style)),
         ['entry', 'range', 'can-end', 'recursive', 'unreached', 'perform'], 'example: the graph has its legend');
    // One program, its counts in words; under the rule filter the counts
    // are that rule's alone, and come back without it.
    const overviewCounts = () => page.$$eval('#overview tbody tr td.num', (tds) => tds.slice(2).map((t) => t.textContent));
    const summary = () => page.$eval('#summary', (e) => e.textContent);
    same(await summary(), '1 program; findings: 3 errors, 8 warnings, 0 notes.', 'example: the summary');
    same(await overviewCounts(), ['3', '8', '0'], 'example: the overview counts');
    await page.selectOption('#rule-filter', 'recursive-perform');
    same(await summary(), '1 program; findings of recursive-perform: 1 error, 0 warnings, 0 notes.',
         'example: the summary under the rule filter');
    same(await overviewCounts(), ['1', '0', '0'], 'example: the overview counts under the rule filter');
    await page.selectOption('#rule-filter', '');
    same(await overviewCounts(), ['3', '8', '0'], 'example: the overview counts without the filter');
    await page.evaluate(() => window.scrollTo(0, 0));
    await page.screenshot({path: path.join(out, 'example.png'), fullPage: true});
    await done('example', p);
  }

  // ---- dot missing: the page says so and keeps the rest ----
  {
    const file = path.join(out, 'example-no-dot.html');
    const r = tool(['--html', file], {noDot: true});
    check(/dot is not available/.test(r.stderr), 'no dot: vetaid-cobol says so');
    const p = await open(file);
    await show(p.page, 0);
    check(/dot is not available/.test(await p.page.$eval('#dot-note', (e) => e.textContent)),
          'no dot: the page says so');
    check((await findingRows(p.page, 0)).length >= 10, 'no dot: the findings are still there');
    same(await graphNodes(p.page, 0), [], 'no dot: no graph');
    await p.page.click('#prog-0 table.ranges tbody tr:first-child td:nth-child(2)');
    check((await markedProcs(p.page, 0)).length > 0, 'no dot: the ranges table still marks procedures');
    await done('no dot', p);
  }

  // ---- texts that look like markup ----
  {
    const dir = fs.mkdtempSync(path.join(out, "odd & 'name' "));
    const src = path.join(dir, 'markup.cbl');
    fs.copyFileSync(path.join(repo, 'tests', 'html', 'markup.cbl'), src);
    const file = path.join(out, 'markup.html');
    tool(['--html', file, src]);
    const p = await open(file);
    await show(p.page, 0);
    same(await p.page.$eval('#overview tbody td', (td) => td.textContent), 'Z:' + src, 'markup: the file name as text');
    same(await p.page.$$eval('img, b, i, script:not([type])', (es) => es.length), 1,
         'markup: no element made from the source (the page script only)');
    const listing = await p.page.$eval('#prog-0 .listing', (e) => e.textContent);
    check(listing.includes('DISPLAY "<b>bold</b> & </script> \'it\'"'), 'markup: the DISPLAY line as written');
    check(listing.includes('<img src=x onerror="alert(1)">'), 'markup: the comment line as written');
    const ctx = await p.page.$$eval('#prog-0 pre.context', (es) => es.map((e) => e.textContent).join('\n'));
    check(ctx.includes('<b>bold</b>'), 'markup: the source around a finding as written');
    await done('markup', p);
  }

  // ---- a graph too large to draw whole: clusters, each drawn on demand ----
  {
    // 53 sections of 40 paragraphs, each paragraph performing the next two:
    // 2,121 ranges and 4,240 arrows, over what the page draws whole.
    const lines = ['       IDENTIFICATION DIVISION.', '       PROGRAM-ID. WIDE.', '       PROCEDURE DIVISION.',
                   '       MAIN-PARA.', '           PERFORM P00001.', '           STOP RUN.'];
    const paras = 53 * 40;
    const name = (n) => 'P' + String(n).padStart(5, '0');
    for (let n = 1; n <= paras; ++n) {
      if (n % 40 === 1) lines.push('       S' + String((n - 1) / 40 + 1).padStart(2, '0') + ' SECTION.');
      lines.push('       ' + name(n) + '.');
      for (const m of [n + 1, n + 2]) if (m <= paras) lines.push('           PERFORM ' + name(m) + '.');
      lines.push("           DISPLAY 'X'.");
    }
    const src = path.join(out, 'wide.cbl');
    fs.writeFileSync(src, lines.join('\n') + '\n');
    const file = path.join(out, 'wide.html');
    tool(['--html', file, src]);
    const p = await open(file);
    const {page} = p;
    await show(page, 0);
    check(/drawn condensed: \d+ clusters/.test(await page.$eval('#prog-0 .graph-condensed', (e) => e.textContent)),
          'condensed: the page says what was condensed');
    const clusters = await graphNodes(page, 0);
    check(clusters.length > 10 && clusters.every((id) => /^p0-c\d+$/.test(id)),
          'condensed: the graph has a node per cluster and none per range: ' + clusters.slice(0, 3));
    // Every range is in the graph of exactly one cluster.
    const inClusters = await page.evaluate((n) => {
      const ks = [];
      for (let c = 0; c < n; ++c) {
        const t = document.getElementById('prog-svg-0-c' + c).textContent;
        for (const m of t.matchAll(/id="p0-r(\d+)"/g)) ks.push(Number(m[1]));
      }
      return ks;
    }, clusters.length);
    const ranges = await rangeRows(page, 0);
    check(ranges.length > 2000, 'condensed: the ranges table lists every range');
    same([...inClusters].sort((a, b) => a - b), [...ranges].sort((a, b) => a - b),
         'condensed: each range in one cluster\'s graph');
    // A cluster on demand, then a range in it, then a neighbouring cluster.
    await page.click('#prog-0 .graph g.node[id="p0-c3"]');
    const fine = await page.$$eval('#prog-0 .cluster-graph svg g.node', (gs) => gs.map((g) => g.id));
    const own = fine.filter((id) => /^p0-r\d+$/.test(id));
    check(own.length > 10 && fine.some((id) => /^p0-x\d+$/.test(id)),
          'condensed: clicking a cluster shows its ranges and its neighbours: ' + fine.slice(0, 4));
    const k = Number(own[0].slice(4));
    await page.click('#prog-0 .cluster-graph g.node[id="' + own[0] + '"]');
    check(await page.$eval('#p0-row-' + k, (tr) => tr.classList.contains('selected')),
          'condensed: clicking a range in a cluster selects its row');
    const other = fine.find((id) => /^p0-x\d+$/.test(id));
    await page.click('#prog-0 .cluster-graph g.node[id="' + other + '"]');
    check((await page.$eval('#prog-0 .cluster-graph h4', (h) => h.textContent)).startsWith('Cluster ' + other.slice(4) + ':'),
          'condensed: clicking a neighbour shows its cluster');
    await done('condensed', p);
  }

  // ---- two corpus programs, against the tool's own text and JSON ----
  if (!corpus || !fs.existsSync(path.join(corpus, 'nist', 'SM101A.cbl'))) {
    console.log('corpus programs skipped: no corpus at ' + corpus);
  } else {
    const progs = ['nist/SM101A.cbl', 'nist/NC107A.cbl'];
    const copy = ['-I', 'nist/copy'];
    const file = path.join(out, 'corpus.html');
    tool(['--html', file, ...copy, ...progs], {cwd: corpus});
    const p = await open(file);
    const {page} = p;
    same(await page.$$eval('#overview tbody tr td:first-child', (tds) => tds.map((t) => t.textContent)), progs,
         'corpus: one overview row per program');
    // Sorting by procedures, then the other way.
    const th = '#overview thead th:nth-child(3)';
    await page.click(th);
    const up = await page.$$eval('#overview tbody tr td:nth-child(3)', (tds) => tds.map((t) => Number(t.textContent)));
    await page.click(th);
    const down = await page.$$eval('#overview tbody tr td:nth-child(3)', (tds) => tds.map((t) => Number(t.textContent)));
    same(up, [...up].sort((a, b) => a - b), 'corpus: sorted by procedures');
    same(down, [...up].reverse(), 'corpus: sorted the other way');

    for (let i = 0; i < progs.length; ++i) {
      const doc = JSON.parse(tool(['--json', ...copy, progs[i]], {cwd: corpus}).stdout);
      // The findings the tool gives in gcc form, in the same order.
      const gcc = tool(['--format', 'gcc', ...copy, progs[i]], {cwd: corpus}).stdout.split('\n')
        .map((l) => /^[^:]+:(\d+)(?::\d+)?: (error|warning|note): .* \[([a-z-]+)\]$/.exec(l))
        .filter((m) => m).map((m) => [m[3], m[2], Number(m[1])]);
      await show(page, i);
      const rows = await findingRows(page, i);
      check(gcc.length > 0, progs[i] + ': the tool has findings');
      same(rows, gcc, progs[i] + ': a row per finding of the gcc lines');
      const expectRanges = doc.rangeNames.map((r, k) => ('start' in r ? k : -1)).filter((k) => k >= 0);
      same(await rangeRows(page, i), expectRanges, progs[i] + ': ranges table');
      same((await graphNodes(page, i)).sort(), expectRanges.map((k) => 'p' + i + '-r' + k).sort(),
           progs[i] + ': one graph node per range');
      // The range with the most procedures of its own.
      const real = new Set(doc.procNames.map((pn, q) => (pn.kind === 'end' ? -1 : q)));
      let best = expectRanges[0];
      for (const k of expectRanges) if (doc.rangeNames[k].body.length > doc.rangeNames[best].body.length) best = k;
      await page.click('#prog-' + i + ' .graph g.node[id="p' + i + '-r' + best + '"]');
      const expected = [...doc.rangeNames[best].body].filter((q) => real.has(q)).sort((a, b) => a - b);
      // Procedures with no line in the listing (copy members, empty
      // section headers) have nothing to mark.
      const listed = new Set(await page.$$eval('#prog-' + i + ' .listing div[data-proc]', (ds) =>
        ds.map((d) => Number(d.dataset.proc))));
      same(await markedProcs(page, i), expected.filter((q) => listed.has(q)),
           progs[i] + ': clicking range #' + best + ' marks its procedures');
    }
    // The rule filter hides the programs and the findings of other rules.
    await page.selectOption('#rule-filter', 'goto-leaves-range');
    const visible = await page.$$eval('#prog-1 table.findings tbody tr', (trs) =>
      trs.filter((tr) => !tr.hidden).map((tr) => tr.cells[0].textContent));
    check(visible.length > 0 && visible.every((r) => r === 'goto-leaves-range'), 'corpus: filter by rule');
    await done('corpus', p);
  }
} catch (e) {
  ++failures;
  console.log('FAILED: ' + (e.stack || e));
} finally {
  await context.close();
  fs.rmSync(profile, {recursive: true, force: true});
}
console.log(failures ? failures + ' checks failed' : 'all checks passed');
process.exit(failures ? 1 : 0);
