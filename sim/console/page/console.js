// The console's page: draws the state the console sends over its event
// stream (agents, domains, topology, alerts) and sends the host commands a
// person asks for. Plain script, no libraries: every element is built with
// createElement and textContent, so nothing the agent sends becomes markup.
'use strict';

const token = new URLSearchParams(location.search).get('token') || '';
const drafts = new Map();  // policy inputs being edited, by agent/domain
let lastState = null;

function el(tag, attrs, ...children) {
  const e = document.createElement(tag);
  for (const [k, v] of Object.entries(attrs || {})) {
    if (k === 'class') e.className = v;
    else if (k.startsWith('data-')) e.setAttribute(k, v);
    else e[k] = v;
  }
  for (const c of children) e.append(c instanceof Node ? c : document.createTextNode(String(c)));
  return e;
}

function time(ms) {
  return ms ? new Date(ms).toLocaleTimeString() : '-';
}

function say(text) {
  document.getElementById('message').textContent = text;
}

async function send(agent, domain, action, policy) {
  const q = new URLSearchParams({token, agent, domain, action});
  if (policy !== undefined) q.set('policy', policy);
  try {
    const res = await fetch('/api/command?' + q.toString(), {method: 'POST'});
    const body = await res.json();
    say(res.ok ? `${action} for ${domain} (${agent}) sent` : `refused: ${body.error}`);
  } catch (e) {
    say('the console does not answer: ' + e);
  }
}

function domainRow(agent, d) {
  const key = agent.name + '/' + d.name;
  const policy = el('input', {type: 'text', id: 'policy-' + key, value: drafts.has(key) ? drafts.get(key) : d.policy});
  policy.setAttribute('list', 'policies');
  policy.addEventListener('input', () => drafts.set(key, policy.value));
  const button = (label, action, extra) => {
    const b = el('button', {type: 'button', 'data-action': action}, label);
    b.addEventListener('click', () => send(agent.name, d.name, action, extra ? extra() : undefined));
    return b;
  };
  const state = el('span', {class: 'state-' + d.state.replace(/ /g, '-')}, d.state);
  const row = el('tr', {'data-domain': d.name},
    el('td', {}, d.name), el('td', {}, d.servicePoint || '-'), el('td', {}, state),
    el('td', {'data-field': 'command-sq'}, d.commandSequence), el('td', {'data-field': 'reply-seq'}, d.replySequence),
    el('td', {}, d.closing || '-'), el('td', {}, time(d.lastHeartbeat)),
    el('td', {title: d.lastCommand}, d.lastReply || '-'));
  const commands = el('tr', {class: 'commands', 'data-domain': d.name},
    el('td', {colSpan: 8},
      button('HEARTBEAT', 'heartbeat'), button('SEND TOPOLOGY 0', 'topology'), button('INITIAL', 'initial'),
      el('label', {}, ' Policy (agent parameters) ', policy),
      button('Change policy', 'policy', () => { drafts.delete(key); return policy.value; })));
  return [row, commands];
}

function domainTable(agent) {
  const head = el('tr', {}, ...['Domain', 'SP', 'Session', 'Last SQ', 'Topology seq', 'Closing', 'Heartbeat',
    'Last reply'].map(h => el('th', {}, h)));
  return el('table', {class: 'domains'}, el('thead', {}, head),
    el('tbody', {}, ...agent.domains.flatMap(d => domainRow(agent, d))));
}

// The objects as a tree: each under its parent, roots in store order.
function tree(objects) {
  const children = new Map();
  const roots = [];
  objects.forEach((o, i) => {
    if (o.parent >= 0 && o.parent !== i) {
      if (!children.has(o.parent)) children.set(o.parent, []);
      children.get(o.parent).push(i);
    } else {
      roots.push(i);
    }
  });
  const seen = new Set();
  const item = i => {
    const o = objects[i];
    seen.add(i);
    const li = el('li', {class: o.offline ? 'offline' : '', 'data-cls': o.cls, 'data-name': o.name,
      'data-search': (o.label + ' ' + o.name + ' ' + o.kind + (o.offline ? ' offline' : '')).toLowerCase()},
      el('span', {class: 'node c' + o.cls, title: (o.kind ? o.kind + ': ' : '') + o.name}, o.label));
    const kids = (children.get(i) || []).filter(k => !seen.has(k));
    if (kids.length) li.append(el('ul', {}, ...kids.map(item)));
    return li;
  };
  if (!objects.length) return el('p', {class: 'empty'}, 'No topology yet.');
  return el('ul', {class: 'tree'}, ...roots.map(item));
}

function legend(objects) {
  const kinds = new Map();
  for (const o of objects) if (o.kind) kinds.set(o.cls, o.kind);
  return el('div', {class: 'legend'}, ...[...kinds].sort().map(([cls, kind]) => el('span', {class: 'node c' + cls}, kind)));
}

function agentSection(agent) {
  const offline = agent.objects.filter(o => o.offline).length;
  const systems = agent.objects.filter(o => o.cls === '0813').length;
  return el('section', {class: 'agent', 'data-agent': agent.name, 'data-status': agent.status},
    el('h2', {}, `Agent ${agent.name} (${agent.kind})`, el('span', {class: 'status ' + agent.status}, agent.status)),
    domainTable(agent),
    el('p', {}, `${agent.objects.length} objects, ${systems} systems (${offline} offline), framing errors: ${agent.framingErrors}`),
    legend(agent.objects), tree(agent.objects));
}

function alertRow(a) {
  const down = a.func === 'FAIL' && a.rc === '8AC';
  const what = down ? 'FAIL 8AC (agent down)' : a.func + (a.rc ? ' ' + a.rc : '');
  return el('tr', {class: down ? 'down' : '', 'data-func': a.func, 'data-rc': a.rc, 'data-agent': a.agent},
    el('td', {}, time(a.time)), el('td', {}, what), el('td', {}, a.agent + ' to ' + a.domains),
    el('td', {}, a.text));
}

function applySearch() {
  const text = document.getElementById('search').value.trim().toLowerCase();
  for (const ul of document.querySelectorAll('ul.tree')) {
    const visit = li => {
      const own = text !== '' && li.dataset.search.includes(text);
      let below = false;
      for (const child of li.querySelectorAll(':scope > ul > li')) below = visit(child) || below;
      li.classList.toggle('match', own);
      li.classList.toggle('hidden', text !== '' && !own && !below);
      return own || below;
    };
    for (const li of ul.querySelectorAll(':scope > li')) visit(li);
  }
}

function render(state) {
  lastState = state;
  const focused = document.activeElement && document.activeElement.id;
  const agents = document.getElementById('agents');
  agents.replaceChildren(...state.agents.map(agentSection));
  if (!state.agents.length) agents.append(el('p', {class: 'empty'}, 'No agent yet.'));
  document.querySelector('#alerts tbody').replaceChildren(...state.alerts.map(alertRow));
  applySearch();
  if (focused && focused !== 'search') {
    const again = document.getElementById(focused);
    if (again) again.focus();
  }
}

function connect() {
  const live = document.getElementById('live');
  const events = new EventSource('/api/events?token=' + encodeURIComponent(token));
  events.onopen = () => { live.textContent = 'live'; live.className = 'live open'; };
  events.onmessage = e => render(JSON.parse(e.data));
  events.onerror = () => { live.textContent = 'reconnecting'; live.className = 'live connecting'; };
}

document.getElementById('search').addEventListener('input', applySearch);
connect();
