// The script of vetaid-cobol's HTML page. The data are JSON blocks: the run's
// overview (#run-data) and one per program (#prog-data-N), read only when
// the program's section is first shown. Every text goes in as a text node;
// only Graphviz's SVG goes in as markup.
(function () {
  'use strict';
  var run = JSON.parse(document.getElementById('run-data').textContent);
  var app = document.getElementById('app');
  var sections = [];     // per program: {el, body, data, rendered, ...}
  var ruleFilter = '';

  function el(tag, props) {
    var e = document.createElement(tag);
    if (props) {
      for (var k in props) {
        if (k === 'text') e.textContent = props[k];
        else if (k === 'cls') e.className = props[k];
        else e.setAttribute(k, props[k]);
      }
    }
    for (var i = 2; i < arguments.length; ++i) {
      var c = arguments[i];
      if (c === null || c === undefined) continue;
      e.appendChild(typeof c === 'string' ? document.createTextNode(c) : c);
    }
    return e;
  }

  function yesNo(v) { return v === 1 ? 'yes' : v === 0 ? 'no' : 'unknown'; }
  // "1 program", "2 programs".
  function count(n, one, many) { return n + ' ' + (n === 1 ? one : many || one + 's'); }

  // A program's findings by severity: all of them, or under the rule
  // filter that rule's alone.
  var severities = ['errors', 'warnings', 'notes'];
  function findingCounts(p) {
    if (!ruleFilter) return {errors: p.errors, warnings: p.warnings, notes: p.notes};
    var n = p.byRule[ruleFilter] || [0, 0, 0];
    return {errors: n[0], warnings: n[1], notes: n[2]};
  }
  function columnValue(p, key) {
    return severities.indexOf(key) >= 0 ? findingCounts(p)[key] : p[key];
  }

  // ---- the overview ----
  app.appendChild(el('h1', {text: run.title}));
  var summary = el('p', {id: 'summary'});
  app.appendChild(summary);
  // The programs shown and their findings, under the rule filter.
  function showSummary() {
    var counts = {errors: 0, warnings: 0, notes: 0}, shown = 0;
    run.programs.forEach(function (p) {
      if (!matches(p)) return;
      ++shown;
      var c = findingCounts(p);
      severities.forEach(function (k) { counts[k] += c[k]; });
    });
    summary.textContent = count(shown, 'program') + '; findings' + (ruleFilter ? ' of ' + ruleFilter : '') + ': ' +
        count(counts.errors, 'error') + ', ' + count(counts.warnings, 'warning') + ', ' + count(counts.notes, 'note') + '.';
  }
  if (!run.dotRan) app.appendChild(el('p', {cls: 'note', id: 'dot-note', text: run.dotNote}));
  if (run.failed.length) {
    var ul = el('ul', {id: 'failed'});
    run.failed.forEach(function (f) { ul.appendChild(el('li', {text: f})); });
    app.appendChild(el('p', {cls: 'note', text: 'Files that could not be analysed:'}, ul));
  }

  var rules = {};
  run.programs.forEach(function (p) { p.rules.forEach(function (r) { rules[r] = true; }); });
  var ruleSelect = el('select', {id: 'rule-filter'}, el('option', {value: '', text: 'every rule'}));
  function ruleTitle(r) { return run.rules[r] ? run.rules[r].title : ''; }
  Object.keys(rules).sort().forEach(function (r) {
    ruleSelect.appendChild(el('option', {value: r, text: r + (ruleTitle(r) ? ' (' + ruleTitle(r) + ')' : '')}));
  });
  app.appendChild(el('div', {cls: 'toolbar'}, el('label', {'for': 'rule-filter', text: 'Programs and findings of '}),
      ruleSelect));

  var columns = [
    {key: 'file', title: 'File'}, {key: 'name', title: 'Program'},
    {key: 'procs', title: 'Procedures', num: true}, {key: 'ranges', title: 'Ranges', num: true},
    {key: 'errors', title: 'Errors', num: true}, {key: 'warnings', title: 'Warnings', num: true},
    {key: 'notes', title: 'Notes', num: true}];
  var headRow = el('tr');
  var overview = el('table', {id: 'overview'}, el('thead', null, headRow));
  var tbody = el('tbody');
  overview.appendChild(tbody);
  columns.forEach(function (c, i) {
    var th = el('th', {cls: c.num ? 'num' : '', text: c.title, 'data-col': String(i)});
    th.addEventListener('click', function () { sortBy(i); });
    headRow.appendChild(th);
  });
  var rows = run.programs.map(function (p, i) {
    var tr = el('tr', {'data-index': String(i)});
    tr.appendChild(el('td', {text: p.file}));
    tr.appendChild(el('td', null, el('a', {href: '#prog-' + i, text: p.name})));
    tr.counts = {};
    ['procs', 'ranges', 'errors', 'warnings', 'notes'].forEach(function (k) {
      var td = el('td', {cls: 'num', text: String(p[k])});
      if (severities.indexOf(k) >= 0) tr.counts[k] = td;
      tr.appendChild(td);
    });
    tbody.appendChild(tr);
    return tr;
  });
  app.appendChild(overview);

  var sortState = {col: -1, dir: 1};
  function sortBy(col) {
    sortState.dir = sortState.col === col ? -sortState.dir : 1;
    sortState.col = col;
    var c = columns[col];
    var order = run.programs.map(function (p, i) { return i; });
    order.sort(function (a, b) {
      var x = columnValue(run.programs[a], c.key), y = columnValue(run.programs[b], c.key);
      var d = c.num ? x - y : String(x).localeCompare(String(y));
      return d !== 0 ? d * sortState.dir : a - b;
    });
    order.forEach(function (i) { tbody.appendChild(rows[i]); });
    Array.prototype.forEach.call(headRow.children, function (th, i) {
      if (i === col) th.setAttribute('aria-sort', sortState.dir > 0 ? 'ascending' : 'descending');
      else th.removeAttribute('aria-sort');
    });
  }

  function matches(p) { return !ruleFilter || p.rules.indexOf(ruleFilter) >= 0; }
  ruleSelect.addEventListener('change', function () {
    ruleFilter = ruleSelect.value;
    run.programs.forEach(function (p, i) {
      rows[i].hidden = !matches(p);
      var c = findingCounts(p);
      severities.forEach(function (k) { rows[i].counts[k].textContent = String(c[k]); });
      sections[i].el.hidden = !matches(p);
      if (sections[i].rendered) applyFilter(sections[i]);
    });
    showSummary();
  });
  showSummary();
  function applyFilter(s) {
    s.findingRows.forEach(function (tr) { tr.hidden = !!ruleFilter && tr.getAttribute('data-rule') !== ruleFilter; });
  }

  // ---- the sections, rendered when first seen ----
  run.programs.forEach(function (p, i) {
    var body = el('div', {cls: 'body'}, el('p', {cls: 'muted', text: 'Loading\u2026'}));
    var sec = el('section', {cls: 'program', id: 'prog-' + i, 'data-index': String(i)},
        el('h2', {text: p.name}), el('div', {cls: 'where', text: p.file}), body);
    app.appendChild(sec);
    sections.push({el: sec, body: body, index: i, rendered: false});
  });

  var observer = 'IntersectionObserver' in window ? new IntersectionObserver(function (entries) {
    entries.forEach(function (e) {
      if (e.isIntersecting) render(Number(e.target.getAttribute('data-index')));
    });
  }, {rootMargin: '400px'}) : null;
  sections.forEach(function (s) { if (observer) observer.observe(s.el); else render(s.index); });

  // What the graph's shapes and lines mean, as dot_source in html.cpp
  // draws them; the swatches are drawn by the style sheet.
  var legendItems = [
    ['entry', 'an entry point (the program start, an ENTRY)'],
    ['range', 'a PERFORM range'],
    ['can-end', 'can end the program: a path through it stops the run or leaves the program'],
    ['recursive', 'performs itself, directly or through others'],
    ['unreached', 'not reached from an entry point'],
    ['perform', 'performs; the label gives the lines of its PERFORMs']];
  function legend() {
    var ul = el('ul', {cls: 'legend'});
    legendItems.forEach(function (it) {
      ul.appendChild(el('li', {'data-style': it[0]}, el('span', {cls: 'swatch ' + it[0]}), it[1]));
    });
    return ul;
  }

  function where(d, file, line) {
    if (!line) return '';
    return (file ? d.files[file].replace(/^.*[\/\\]/, '') + ':' : '') + line;
  }

  function lineLink(s, file, line, text) {
    if (file !== 0 || !line) return document.createTextNode(text || where(s.data, file, line));
    var a = el('a', {href: '#p' + s.index + '-L' + line, text: text || String(line)});
    a.addEventListener('click', function (ev) { ev.preventDefault(); showLine(s, line); });
    return a;
  }

  function render(i) {
    var s = sections[i];
    if (s.rendered) return;
    s.rendered = true;
    if (observer) observer.unobserve(s.el);
    var d = s.data = JSON.parse(document.getElementById('prog-data-' + i).textContent);
    var body = s.body;
    body.textContent = '';
    var unreachable = d.procs.filter(function (p) { return p[4]; }).length;
    body.appendChild(el('p', {text: count(d.procs.length, 'procedure') + ', ' + count(d.ranges.length, 'PERFORM range') +
        ', ' + count(unreachable, 'unreachable procedure') + ', ' + count(d.findings.length, 'finding') + '.'}));

    renderFindings(s, d, body);
    renderGraph(s, i, d, body);
    renderRanges(s, i, d, body);
    renderListing(s, i, d, body);
  }

  // The findings, each with the source around it and its related places.
  function renderFindings(s, d, body) {
    body.appendChild(el('h3', {text: 'Findings'}));
    s.findingRows = [];
    if (d.findings.length === 0) {
      body.appendChild(el('p', {cls: 'muted', text: 'No findings.'}));
    } else {
      var ft = el('tbody');
      d.findings.forEach(function (f) {
        var ctx = el('pre', {cls: 'context'});
        if (f.file === 0 && f.line) {
          for (var l = Math.max(f.line - 2, d.first); l <= f.line + 2 && l - d.first < d.src.length; ++l) {
            var t = (String(l) + '     ').slice(0, 6) + d.src[l - d.first];
            ctx.appendChild(l === f.line ? el('span', {cls: 'here', text: t}) : document.createTextNode(t));
            ctx.appendChild(document.createTextNode('\n'));
          }
        }
        var rel = el('ul', {cls: 'related'});
        f.rel.forEach(function (r) {
          rel.appendChild(el('li', null, lineLink(s, r[0], r[1], where(d, r[0], r[1])), ': ' + r[2]));
        });
        var tr = el('tr', {cls: 'finding', 'data-rule': f.rule},
            el('td', {text: f.rule, title: run.rules[f.rule] ? ruleTitle(f.rule) + '. ' + run.rules[f.rule].help : ''}),
            el('td', {cls: 'sev-' + f.sev, text: f.sev}),
            el('td', {cls: 'num'}, lineLink(s, f.file, f.line)),
            el('td', null, el('div', {cls: 'msg', text: f.msg}), ctx),
            el('td', null, f.rel.length ? rel : null));
        s.findingRows.push(tr);
        ft.appendChild(tr);
      });
      body.appendChild(el('table', {cls: 'findings'}, el('thead', null, el('tr', null,
          el('th', {text: 'Rule'}), el('th', {text: 'Severity'}), el('th', {cls: 'num', text: 'Line'}),
          el('th', {text: 'Message and source'}), el('th', {text: 'Related'}))), ft));
      applyFilter(s);
    }

  }

  // The graph of ranges (dot's SVG), its nodes selecting their range.
  function renderGraph(s, i, d, body) {
    body.appendChild(el('h3', {text: 'Graph of PERFORM ranges'}));
    var svg = document.getElementById('prog-svg-' + i);
    if (svg) {
      var g = el('div', {cls: 'graph'});
      g.innerHTML = svg.textContent;
      g.addEventListener('click', function (ev) {
        var node = ev.target.closest && ev.target.closest('g.node');
        if (!node) return;
        var m = /-r(\d+)$/.exec(node.id);
        if (m) select(s, Number(m[1]));
        var c = /-[cx](\d+)$/.exec(node.id);
        if (c) showCluster(s, d, Number(c[1]));
      });
      if (d.graphNote) body.appendChild(el('p', {cls: 'note graph-condensed', text: d.graphNote}));
      body.appendChild(g);
      body.appendChild(legend());
      s.graph = g;
    } else {
      body.appendChild(el('p', {cls: 'note graph-missing', text: run.dotRan ? 'No graph for this program.' : run.dotNote}));
    }

  }

  // The ranges table, then what the compiler is told of recursion.
  function renderRanges(s, i, d, body) {
    body.appendChild(el('h3', {text: 'PERFORM ranges'}));
    var procName = function (q) { return q < d.procs.length ? d.procs[q][0] : '#' + q; };
    var rt = el('tbody');
    s.rangeRows = {};
    s.rangeByK = {};
    d.ranges.forEach(function (r) {
      s.rangeByK[r.k] = r;
      var perf = el('td');
      r.perf.forEach(function (pl, j) {
        if (j) perf.appendChild(document.createTextNode(', '));
        perf.appendChild(lineLink(s, pl[0], pl[1]));
      });
      var outside = {};
      r.outside.forEach(function (q) { outside[q] = true; });
      var procs = r.body.map(function (q) { return procName(q) + (outside[q] ? '*' : ''); }).join(', ') +
          (r.bodyMore ? ', and ' + r.bodyMore + ' more*' : '');
      var esc = r.esc.map(function (gi) {
        var go = d.gotos[gi];
        return 'GO TO ' + procName(go[1]) + ' (' + where(d, go[2], go[3]) + ')';
      }).join('; ');
      var lib = !r.reached ? 'not reached' : 'can exit: ' + yesNo(r.libExit) +
          (r.group >= 0 ? (r.group === r.k ? '; leads an overlap group of ' + r.groupSize
                                            : '; in the overlap group of #' + r.group) : '') +
          (r.comp >= 0 ? '; graph node ' + r.comp : '');
      var tr = el('tr', {'data-k': String(r.k), id: 'p' + i + '-row-' + r.k},
          el('td', {cls: 'num', text: '#' + r.k}), el('td', {text: r.name}), perf,
          el('td', {cls: 'procs', text: procs}), el('td', {text: r.reached ? yesNo(r.canEnd) : '-'}),
          el('td', {text: r.backwards ? 'no: THRU end before start' : r.reached ? yesNo(r.returns) : '-'}),
          el('td', {text: r.rec ? 'yes' : 'no'}), el('td', {text: esc || '-'}), el('td', {text: lib}));
      tr.addEventListener('click', function (ev) {
        if (ev.target.tagName !== 'A') select(s, r.k);
      });
      s.rangeRows[r.k] = tr;
      rt.appendChild(tr);
    });
    body.appendChild(el('table', {cls: 'ranges'}, el('thead', null, el('tr', null,
        el('th', {cls: 'num', text: 'Range'}), el('th', {text: 'Name'}), el('th', {text: 'PERFORM lines'}),
        el('th', {text: 'Its procedures (* reached outside its THRU span)'}), el('th', {text: 'Can end the program'}), el('th', {text: 'Returns'}),
        el('th', {text: 'Recursive'}), el('th', {text: 'GO TO leaving it'}),
        el('th', {text: 'What the compiler is told',
                  title: 'The library answers once for a group of overlapping ranges and for a node of ranges ' +
                      'that perform one another; each member gets that answer.'}))), rt));

    body.appendChild(el('h3', {text: 'Ranges performing one another, as the compiler is told (nodes of the ' +
        'perform graph, numbered after the ranges and groups)'}));
    if (!d.graph) body.appendChild(el('p', {cls: 'muted', text: 'Not known: this vetaid.dll has no perform graph.'}));
    else if (!d.components.length) body.appendChild(el('p', {cls: 'muted', text: 'None.'}));
    else {
      var cl = el('ul');
      d.components.forEach(function (c) {
        cl.appendChild(el('li', {text: 'graph node ' + c.node + ': ' + c.members.map(function (m) {
          return '#' + m + ' ' + (s.rangeByK[m] ? s.rangeByK[m].name : '');
        }).join('; ') + '; can exit: ' + yesNo(c.libExit)}));
      });
      body.appendChild(cl);
    }

  }

  // The source listing of the procedure division, a line per element.
  function renderListing(s, i, d, body) {
    body.appendChild(el('h3', {text: 'Procedure division'}));
    var starts = [];
    d.procs.forEach(function (p, q) { if (p[2] === 0 && p[3]) starts.push([p[3], q]); });
    starts.sort(function (a, b) { return a[0] - b[0]; });
    var listing = el('div', {cls: 'listing'});
    s.lines = [];
    s.linesOf = {};
    var next = 0, cur = -1, frag = document.createDocumentFragment();
    for (var n = 0; n < d.src.length; ++n) {
      var ln = d.first + n, hdr = false;
      while (next < starts.length && starts[next][0] <= ln) { hdr = starts[next][0] === ln; cur = starts[next][1]; ++next; }
      var div = document.createElement('div');
      div.id = 'p' + i + '-L' + ln;
      var num = document.createElement('span');
      num.className = 'ln';
      num.textContent = String(ln);
      div.appendChild(num);
      div.appendChild(document.createTextNode(d.src[n]));
      if (cur >= 0) {
        div.setAttribute('data-proc', String(cur));
        var cls = d.procs[cur][4] ? 'unreach' : '';
        if (hdr) cls += ' hdr';
        if (cls) div.className = cls.trim();
        (s.linesOf[cur] = s.linesOf[cur] || []).push(div);
      }
      s.lines.push(div);
      frag.appendChild(div);
    }
    listing.appendChild(frag);
    s.listing = listing;
    body.appendChild(listing);
    var copied = d.procs.filter(function (p) { return p[2] !== 0; });
    if (copied.length) {
      body.appendChild(el('p', {cls: 'muted', text: 'Procedures from copy members: ' + copied.map(function (p) {
        return p[0] + ' (' + d.files[p[2]].replace(/^.*[\/\\]/, '') + ':' + p[3] + ')';
      }).join(', ')}));
    }
  }

  function scrollListing(s, div) {
    s.listing.scrollTop = div.offsetTop - s.listing.offsetTop - s.listing.clientHeight / 3;
  }

  // A condensed graph: cluster c's own graph, under the clusters' graph
  // (in the same box, so that select() finds its ranges).
  function showCluster(s, d, c) {
    var svg = document.getElementById('prog-svg-' + s.index + '-c' + c);
    var box = s.graph.querySelector('.cluster-graph');
    if (!box) {
      box = el('div', {cls: 'cluster-graph'});
      s.graph.appendChild(box);
    }
    box.textContent = '';
    box.appendChild(el('h4', {text: 'Cluster ' + c + ': ' + (d.clusters[c] || '').replace('\n', ', ')}));
    var g = el('div');
    if (svg) g.innerHTML = svg.textContent;
    else g.textContent = 'No graph for this cluster.';
    box.appendChild(g);
    box.scrollIntoView({block: 'nearest'});
  }

  function select(s, k) {
    var r = s.rangeByK[k];
    if (!r) return;
    s.el.querySelectorAll('.listing div.hl').forEach(function (e) { e.classList.remove('hl'); });
    if (s.graph) s.graph.querySelectorAll('g.node.selected').forEach(function (e) { e.classList.remove('selected'); });
    if (s.selectedRow) s.selectedRow.classList.remove('selected');
    var firstLine = null;
    r.body.forEach(function (q) {
      (s.linesOf[q] || []).forEach(function (div) {
        div.classList.add('hl');
        if (!firstLine || Number(div.id.split('-L')[1]) < Number(firstLine.id.split('-L')[1])) firstLine = div;
      });
    });
    var node = s.graph && s.graph.querySelector('[id="p' + s.index + '-r' + k + '"]');
    if (node) node.classList.add('selected');
    s.selectedRow = s.rangeRows[k];
    s.selectedRow.classList.add('selected');
    s.el.setAttribute('data-selected', String(k));
    if (firstLine) scrollListing(s, firstLine);
  }

  function showLine(s, line) {
    var div = document.getElementById('p' + s.index + '-L' + line);
    if (!div) return;
    s.el.querySelectorAll('.listing div.target').forEach(function (e) { e.classList.remove('target'); });
    div.classList.add('target');
    s.listing.scrollIntoView({block: 'nearest'});
    scrollListing(s, div);
  }

  function followHash() {
    var m = /^#(?:prog-(\d+)|p(\d+)-L(\d+))$/.exec(location.hash);
    if (!m) return;
    var i = Number(m[1] !== undefined ? m[1] : m[2]);
    if (!(i >= 0 && i < sections.length)) return;
    render(i);
    if (m[3]) showLine(sections[i], Number(m[3]));
    else sections[i].el.scrollIntoView();
  }
  window.addEventListener('hashchange', followHash);
  followHash();

  // For scripts that drive the page (the browser test) and for people at
  // the console: render a section now, select a range.
  window.vetaidReport = {
    render: render,
    select: function (i, k) { render(i); select(sections[i], k); }
  };
})();
