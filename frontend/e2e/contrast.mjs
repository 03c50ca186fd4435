// Contrast of what the page draws, from computed styles: every visible text against the background
// it is drawn on (backgrounds with alpha are composited up the tree), and every shape of every
// visible icon. Disabled controls are left out, as the contrast rule leaves them out.
// Returns { texts, icons, failures }: the numbers measured and the ones below the bar.
export function measureContrast(page, { text = 4.5, icon = 3 } = {}) {
  return page.evaluate(
    ([textBar, iconBar]) => {
      const parse = (c) => {
        const m = (c || '').match(/rgba?\(([^)]+)\)/);
        if (!m) return null;
        const [r, g, b, a = 1] = m[1].split(/[ ,/]+/).filter(Boolean).map(Number);
        return [r, g, b, a];
      };
      const over = (top, under) => {
        const a = top[3];
        return [0, 1, 2].map((i) => top[i] * a + under[i] * (1 - a)).concat(1);
      };
      const lum = ([r, g, b]) => {
        const c = (v) => ((v /= 255) <= 0.03928 ? v / 12.92 : ((v + 0.055) / 1.055) ** 2.4);
        return 0.2126 * c(r) + 0.7152 * c(g) + 0.0722 * c(b);
      };
      const ratio = (a, b) => {
        const [x, y] = [lum(a), lum(b)].sort((p, q) => q - p);
        return (x + 0.05) / (y + 0.05);
      };
      // The colour behind an element: its own background and its ancestors', composited.
      const background = (el) => {
        const layers = [];
        for (let e = el; e && e.nodeType === 1; e = e.parentElement) {
          const c = parse(getComputedStyle(e).backgroundColor);
          if (c && c[3] > 0) {
            layers.push(c);
            if (c[3] >= 1) break;
          }
        }
        let colour = [255, 255, 255, 1];
        const root = parse(getComputedStyle(document.documentElement).backgroundColor);
        if (root && root[3] > 0 && (layers.length === 0 || layers.at(-1)[3] < 1)) colour = over(root, colour);
        for (const l of layers.reverse()) colour = over(l, colour);
        return colour;
      };
      const opacity = (el) => {
        let o = 1;
        for (let e = el; e && e.nodeType === 1; e = e.parentElement) o *= Number(getComputedStyle(e).opacity);
        return o;
      };
      const visible = (el) => {
        const r = el.getBoundingClientRect();
        if (r.width < 1 || r.height < 1 || r.bottom < 0 || r.right < 0 || r.top > innerHeight || r.left > innerWidth) return false;
        return getComputedStyle(el).visibility === 'visible' && el.checkVisibility?.({ opacityProperty: true }) !== false;
      };
      const disabled = (el) => !!el.closest('[disabled], [aria-disabled="true"]');
      const describe = (el) => {
        const label = el.getAttribute('aria-label') || el.textContent || '';
        return `${el.tagName.toLowerCase()}.${[...el.classList].join('.')} "${label.trim().slice(0, 40)}"`;
      };
      const texts = [];
      const icons = [];
      for (const el of document.body.querySelectorAll('*')) {
        if (el.closest('svg') || !visible(el) || disabled(el)) continue;
        const own = [...el.childNodes].some((n) => n.nodeType === 3 && n.textContent.trim() !== '');
        if (!own) continue;
        const bg = background(el);
        const fg = over([...parse(getComputedStyle(el).color).slice(0, 3), parse(getComputedStyle(el).color)[3] * opacity(el)], bg);
        texts.push({ what: describe(el), ratio: Math.round(ratio(fg, bg) * 100) / 100 });
      }
      for (const svg of document.body.querySelectorAll('svg')) {
        if (!visible(svg) || disabled(svg)) continue;
        const bg = background(svg.parentElement);
        let worst = null;
        for (const shape of svg.querySelectorAll('path, circle, rect, line, polyline, polygon, ellipse')) {
          const s = getComputedStyle(shape);
          for (const paint of [s.stroke, s.fill]) {
            const c = parse(paint);
            if (!c || c[3] === 0 || paint === 'none') continue;
            if (Number(s.opacity) === 0) continue;
            const r = ratio(over([...c.slice(0, 3), c[3] * opacity(shape)], bg), bg);
            if (worst === null || r < worst) worst = r;
          }
        }
        if (worst !== null) icons.push({ what: describe(svg.closest('button, a, [role]') || svg.parentElement), ratio: Math.round(worst * 100) / 100 });
      }
      const failures = [...texts.filter((t) => t.ratio < textBar), ...icons.filter((i) => i.ratio < iconBar)];
      return { texts, icons, failures };
    },
    [text, icon],
  );
}
