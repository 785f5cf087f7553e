// Draws the pictures of the front end as SVG sources: the mascot "Wexi" in eleven poses,
// the product mark and the badge medallions. `npm run art` writes the SVG files beside
// this script and renders them into public/ (WebP and PNG) with the system's chromium.

const INK = '#14163d';
const BODY_TOP = '#9a7cf4';
const BODY = '#6c4ce0';
const BODY_DARK = '#4c32b8';
const BELLY = '#f3efff';
const SUN = '#ff7a1a';
const TEAL = '#14c2b4';
const CHEEK = '#ff8fa3';

const svg = (w, h, body, defs = '') =>
  `<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 ${w} ${h}" width="${w}" height="${h}">` +
  `<defs>${defs}</defs>${body}</svg>\n`;

const BODY_GRADIENT =
  `<linearGradient id="body" x1="0" y1="0" x2="0" y2="1"><stop offset="0" stop-color="${BODY_TOP}"/>` +
  `<stop offset="1" stop-color="${BODY}"/></linearGradient>`;

function eyes(kind) {
  const pair = (fn) => fn(80) + fn(120);
  switch (kind) {
    case 'closed':
      return pair((x) => `<path d="M${x - 10} 98 q10 8 20 0" fill="none" stroke="${INK}" stroke-width="4" stroke-linecap="round"/>`);
    case 'happy':
      return pair((x) => `<path d="M${x - 10} 100 q10 -12 20 0" fill="none" stroke="${INK}" stroke-width="4.5" stroke-linecap="round"/>`);
    case 'wide':
      return pair((x) => `<circle cx="${x}" cy="96" r="18" fill="#fff"/><circle cx="${x}" cy="97" r="5.5" fill="${INK}"/>`);
    case 'up':
      return pair((x) => `<circle cx="${x}" cy="96" r="16" fill="#fff"/><circle cx="${x + 3}" cy="90" r="7.5" fill="${INK}"/><circle cx="${x + 5}" cy="87" r="2.4" fill="#fff"/>`);
    case 'down':
      return pair((x) => `<circle cx="${x}" cy="96" r="16" fill="#fff"/><circle cx="${x}" cy="102" r="7.5" fill="${INK}"/><circle cx="${x + 2}" cy="99" r="2.4" fill="#fff"/>`);
    default:
      return pair((x) => `<circle cx="${x}" cy="96" r="16" fill="#fff"/><circle cx="${x + 1}" cy="98" r="8" fill="${INK}"/><circle cx="${x + 4}" cy="94" r="2.6" fill="#fff"/>`);
  }
}

function mouth(kind) {
  switch (kind) {
    case 'open':
      return `<path d="M90 118 q10 14 20 0 z" fill="${INK}"/><path d="M94 123 q6 5 12 0" fill="${CHEEK}"/>`;
    case 'o':
      return `<ellipse cx="100" cy="122" rx="5" ry="6" fill="${INK}"/>`;
    case 'flat':
      return `<path d="M93 120 h14" stroke="${INK}" stroke-width="4" stroke-linecap="round"/>`;
    case 'wobbly':
      return `<path d="M90 122 q5 -5 10 0 t10 0" fill="none" stroke="${INK}" stroke-width="4" stroke-linecap="round"/>`;
    default:
      return `<path d="M91 117 q9 9 18 0" fill="none" stroke="${INK}" stroke-width="4" stroke-linecap="round"/>`;
  }
}

// A wing as an ellipse turned about its shoulder.
function wing(side, angle) {
  const x = side < 0 ? 44 : 156;
  return `<ellipse cx="${x}" cy="128" rx="13" ry="27" fill="${BODY_DARK}" transform="rotate(${angle * side} ${x} 110)"/>`;
}

function mascot({ eyes: e = 'open', mouth: m = 'smile', wings = [10, 10], tilt = 0, back = '', front = '' }) {
  const body =
    `<ellipse cx="100" cy="186" rx="48" ry="7" fill="${INK}" opacity=".12"/>` +
    back +
    `<g transform="rotate(${tilt} 100 180)">` +
    wing(-1, wings[0]) + wing(1, wings[1]) +
    `<ellipse cx="84" cy="178" rx="12" ry="6" fill="${SUN}"/><ellipse cx="116" cy="178" rx="12" ry="6" fill="${SUN}"/>` +
    `<path d="M60 64 L66 34 L84 54 Z" fill="${BODY}"/><path d="M140 64 L134 34 L116 54 Z" fill="${BODY}"/>` +
    `<ellipse cx="100" cy="112" rx="60" ry="66" fill="url(#body)"/>` +
    `<ellipse cx="100" cy="136" rx="38" ry="35" fill="${BELLY}"/>` +
    `<path d="M88 150 q6 5 12 0 q6 5 12 0" fill="none" stroke="#dad4fa" stroke-width="3" stroke-linecap="round"/>` +
    eyes(e) +
    `<ellipse cx="66" cy="116" rx="8" ry="5" fill="${CHEEK}" opacity=".55"/><ellipse cx="134" cy="116" rx="8" ry="5" fill="${CHEEK}" opacity=".55"/>` +
    mouth(m) +
    `</g>` + front;
  return svg(200, 200, body, BODY_GRADIENT);
}

const star = (cx, cy, r, fill) => {
  const pts = [];
  for (let i = 0; i < 10; i++) {
    const a = (Math.PI / 5) * i - Math.PI / 2;
    const rr = i % 2 ? r * 0.45 : r;
    pts.push(`${(cx + rr * Math.cos(a)).toFixed(1)},${(cy + rr * Math.sin(a)).toFixed(1)}`);
  }
  return `<polygon points="${pts.join(' ')}" fill="${fill}" stroke-linejoin="round"/>`;
};

const clock = (cx, cy, r) =>
  `<circle cx="${cx}" cy="${cy}" r="${r}" fill="#fff" stroke="${SUN}" stroke-width="5"/>` +
  `<path d="M${cx} ${cy - r * 0.55} V${cy} l${r * 0.4} ${r * 0.25}" fill="none" stroke="${INK}" stroke-width="4" stroke-linecap="round"/>`;

const shieldShape = (cx, cy, s, fill) =>
  `<path d="M${cx} ${cy - 30 * s} l${26 * s} ${10 * s} v${16 * s} c0 ${20 * s} ${-12 * s} ${32 * s} ${-26 * s} ${38 * s} c${-14 * s} ${-6 * s} ${-26 * s} ${-18 * s} ${-26 * s} ${-38 * s} v${-16 * s} z" fill="${fill}"/>`;

export const POSES = {
  hero: mascot({
    wings: [-35, -35],
    back: `<circle cx="100" cy="100" r="92" fill="#dad4fa" opacity=".5"/>`,
    front: star(40, 40, 12, SUN) + star(166, 30, 8, TEAL),
  }),
  celebrate: mascot({
    eyes: 'happy', mouth: 'open', wings: [-60, -60],
    front: [
      [30, 30, SUN, 20], [168, 40, TEAL, -30], [50, 70, '#ff6b73', 45], [150, 78, BODY, 10], [100, 16, SUN, 70], [178, 100, '#ff6b73', -15], [20, 100, TEAL, 30],
    ].map(([x, y, c, r]) => `<rect x="${x}" y="${y}" width="10" height="5" rx="2" fill="${c}" transform="rotate(${r} ${x} ${y})"/>`).join('') + star(100, 30, 0, SUN),
  }),
  focus: mascot({
    eyes: 'down', mouth: 'flat', wings: [35, 35],
    back: `<path d="M52 80 q48 -70 96 0" fill="none" stroke="${INK}" stroke-width="8" stroke-linecap="round"/>`,
    front:
      `<rect x="40" y="74" width="18" height="28" rx="8" fill="${INK}"/><rect x="142" y="74" width="18" height="28" rx="8" fill="${INK}"/>` +
      `<path d="M62 160 l38 -8 l38 8 v24 l-38 -8 l-38 8 z" fill="#fff" stroke="${BODY_DARK}" stroke-width="3" stroke-linejoin="round"/>` +
      `<path d="M100 152 v24" stroke="${BODY_DARK}" stroke-width="3"/>`,
  }),
  oops: mascot({
    eyes: 'wide', mouth: 'o', wings: [-20, 40], tilt: -6,
    front: `<path d="M152 44 q8 14 0 20 q-8 -6 0 -20 z" fill="#7fc8ff"/><text x="38" y="50" font-family="sans-serif" font-weight="800" font-size="30" fill="${SUN}">!</text>`,
  }),
  pairing: mascot({
    wings: [10, -40], eyes: 'up',
    front:
      `<rect x="146" y="54" width="40" height="64" rx="8" fill="${INK}"/><rect x="150" y="60" width="32" height="50" rx="4" fill="#fff"/>` +
      `<rect x="154" y="72" width="24" height="6" rx="2" fill="${BODY}"/><rect x="154" y="84" width="24" height="6" rx="2" fill="#dad4fa"/>` +
      `<path d="M28 66 a10 10 0 0 1 14 -14 l8 8 a10 10 0 0 1 -14 14" fill="none" stroke="${TEAL}" stroke-width="5" stroke-linecap="round"/>` +
      `<path d="M40 56 l6 6" stroke="${TEAL}" stroke-width="5" stroke-linecap="round"/>`,
  }),
  'request-time': mascot({
    eyes: 'up', wings: [-45, -45], mouth: 'wobbly',
    front: clock(100, 30, 22) + `<path d="M60 22 l-10 -6 M140 22 l10 -6 M58 36 h-12 M142 36 h12" stroke="${SUN}" stroke-width="4" stroke-linecap="round"/>`,
  }),
  rest: mascot({
    eyes: 'closed', mouth: 'flat', wings: [20, 20], tilt: 4,
    back: `<path d="M156 30 a22 22 0 1 0 18 34 a17 17 0 1 1 -18 -34 z" fill="${SUN}" opacity=".9"/>`,
    front: `<text x="30" y="56" font-family="sans-serif" font-weight="800" font-size="22" fill="${BODY}">z</text><text x="44" y="38" font-family="sans-serif" font-weight="800" font-size="16" fill="${BODY}" opacity=".7">z</text>`,
  }),
  'screen-time': mascot({
    eyes: 'down', wings: [40, 40],
    front:
      `<rect x="54" y="146" width="92" height="40" rx="6" fill="${INK}"/><rect x="60" y="151" width="80" height="30" rx="3" fill="#dad4fa"/>` +
      `<rect x="40" y="184" width="120" height="8" rx="4" fill="#b9b7c4"/>` +
      `<path d="M156 26 h22 M156 62 h22 M160 26 q0 18 7 18 q-7 0 -7 18 M174 26 q0 18 -7 18 q7 0 7 18" fill="none" stroke="${SUN}" stroke-width="4" stroke-linecap="round"/>`,
  }),
  shield: mascot({
    wings: [30, -30],
    front: shieldShape(154, 120, 1.1, TEAL) + `<path d="M140 122 l10 10 l18 -20" fill="none" stroke="#fff" stroke-width="6" stroke-linecap="round" stroke-linejoin="round"/>`,
  }),
  thinking: mascot({
    eyes: 'up', mouth: 'flat', wings: [10, 70],
    front:
      `<circle cx="150" cy="46" r="22" fill="#fff" stroke="#dad4fa" stroke-width="3"/><circle cx="128" cy="74" r="6" fill="#fff" stroke="#dad4fa" stroke-width="3"/>` +
      `<text x="142" y="56" font-family="sans-serif" font-weight="800" font-size="28" fill="${BODY}">?</text>`,
  }),
  'wave-hello': mascot({
    eyes: 'happy', mouth: 'open', wings: [10, -80],
    front: `<path d="M176 58 q8 8 6 18 M184 48 q12 12 8 28" fill="none" stroke="${SUN}" stroke-width="4" stroke-linecap="round"/>`,
  }),
};

const MARK_DEFS =
  `<linearGradient id="mark" x1="0" y1="0" x2="1" y2="1"><stop offset="0" stop-color="${BODY_TOP}"/><stop offset="1" stop-color="${BODY_DARK}"/></linearGradient>`;

/** The product mark: Wexi's face in a rounded square. */
export const MARK = svg(
  128,
  128,
  `<rect width="128" height="128" rx="30" fill="url(#mark)"/>` +
    `<path d="M30 46 L34 20 L50 38 Z M98 46 L94 20 L78 38 Z" fill="${BELLY}" opacity=".9"/>` +
    `<circle cx="46" cy="62" r="17" fill="#fff"/><circle cx="82" cy="62" r="17" fill="#fff"/>` +
    `<circle cx="48" cy="64" r="8.5" fill="${INK}"/><circle cx="84" cy="64" r="8.5" fill="${INK}"/>` +
    `<circle cx="51" cy="60" r="2.8" fill="#fff"/><circle cx="87" cy="60" r="2.8" fill="#fff"/>` +
    `<path d="M56 88 l8 8 l8 -8 z" fill="${SUN}" stroke="${SUN}" stroke-width="4" stroke-linejoin="round"/>`,
  MARK_DEFS,
);

const TIERS = {
  BRONZE: ['#e8a06a', '#b8652f', '#fff1de'],
  SILVER: ['#e3e6ee', '#9aa1b5', '#ffffff'],
  GOLD: ['#ffd35a', '#e0a200', '#fff7d6'],
  LOCKED: ['#d5d4dc', '#a7a6b3', '#f0ede7'],
};

const GLYPHS = {
  check: `<path d="M-22 0 l14 14 l30 -30" fill="none" stroke="${INK}" stroke-width="10" stroke-linecap="round" stroke-linejoin="round"/>`,
  heart: `<path d="M0 22 C-40 -4 -22 -34 0 -14 C22 -34 40 -4 0 22 z" fill="#ff6b73"/>`,
  trophy:
    `<path d="M-20 -26 h40 v14 a20 20 0 0 1 -40 0 z" fill="${SUN}"/><path d="M-20 -20 h-10 a10 10 0 0 0 10 14 M20 -20 h10 a10 10 0 0 1 -10 14" fill="none" stroke="${SUN}" stroke-width="5"/>` +
    `<rect x="-5" y="6" width="10" height="12" fill="${SUN}"/><rect x="-16" y="18" width="32" height="8" rx="3" fill="${INK}"/>`,
  flame: `<path d="M0 -30 C18 -10 24 2 20 14 A20 20 0 0 1 -20 14 C-22 0 -10 -6 -6 -16 C-2 -8 4 -6 4 -6 C6 -16 2 -24 0 -30 z" fill="${SUN}"/>`,
  scale:
    `<path d="M0 -26 v46 M-20 20 h40 M-28 -16 h56" stroke="${INK}" stroke-width="5" stroke-linecap="round"/>` +
    `<path d="M-28 -16 l-10 20 h20 z M28 -16 l-10 20 h20 z" fill="${TEAL}" stroke="${TEAL}" stroke-width="3" stroke-linejoin="round"/>`,
  gift:
    `<rect x="-24" y="-8" width="48" height="32" rx="4" fill="${BODY}"/><rect x="-28" y="-18" width="56" height="12" rx="3" fill="${BODY_TOP}"/>` +
    `<rect x="-4" y="-18" width="8" height="42" fill="${SUN}"/><path d="M0 -18 c-16 -16 -24 -2 -12 0 M0 -18 c16 -16 24 -2 12 0" fill="none" stroke="${SUN}" stroke-width="4"/>`,
  star: star(0, -2, 28, SUN),
  lock:
    `<rect x="-20" y="-6" width="40" height="30" rx="6" fill="#8a8999"/><path d="M-12 -6 v-8 a12 12 0 0 1 24 0 v8" fill="none" stroke="#8a8999" stroke-width="6"/>` +
    `<circle cx="0" cy="8" r="5" fill="#f0ede7"/>`,
};

function badge(tier, glyph, label = '') {
  const [light, dark, face] = TIERS[tier];
  const defs =
    `<linearGradient id="rim" x1="0" y1="0" x2="0" y2="1"><stop offset="0" stop-color="${light}"/><stop offset="1" stop-color="${dark}"/></linearGradient>`;
  const ribbon = tier === 'LOCKED' ? '' :
    `<path d="M60 118 l-18 60 l22 -12 l10 22 l14 -64 z M140 118 l18 60 l-22 -12 l-10 22 l-14 -64 z" fill="${tier === 'GOLD' ? BODY : tier === 'SILVER' ? TEAL : '#ff6b73'}"/>`;
  const text = label
    ? `<text x="100" y="${glyph ? 146 : 112}" text-anchor="middle" font-family="sans-serif" font-weight="800" font-size="${glyph ? 22 : 40}" fill="${INK}">${label}</text>`
    : '';
  return svg(
    200,
    200,
    ribbon +
      `<circle cx="100" cy="92" r="78" fill="url(#rim)"/><circle cx="100" cy="92" r="62" fill="${face}"/>` +
      `<circle cx="100" cy="92" r="62" fill="none" stroke="${dark}" stroke-width="3" stroke-dasharray="4 6" opacity=".6"/>` +
      (glyph ? `<g transform="translate(100 ${label ? 84 : 92})">${GLYPHS[glyph]}</g>` : '') +
      text,
    defs,
  );
}

export const BADGES = {
  first_task: badge('BRONZE', 'check'),
  tasks_10: badge('SILVER', 'heart', '10'),
  tasks_50: badge('GOLD', 'trophy', '50'),
  streak_3: badge('BRONZE', 'flame', '3'),
  streak_7: badge('SILVER', 'flame', '7'),
  streak_14: badge('GOLD', 'flame', '14'),
  streak_30: badge('GOLD', 'flame', '30'),
  balanced_5: badge('BRONZE', 'scale', '5'),
  balanced_20: badge('SILVER', 'scale', '20'),
  first_reward: badge('BRONZE', 'gift'),
  stars_100: badge('SILVER', 'star', '100'),
  stars_500: badge('GOLD', 'star', '500'),
  locked: badge('LOCKED', 'lock'),
};
