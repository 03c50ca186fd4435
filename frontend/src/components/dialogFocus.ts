// Keyboard rules every dialog follows: focus moves into it when it opens, Tab and Shift+Tab stay
// inside it, Escape answers Cancel, and focus goes back to where it was when it closes. Only the
// dialog opened last acts, so a question over a dialog keeps the keys to itself.
import { useEffect, useRef, type RefObject } from 'react';

const FOCUSABLE =
  'button:not([disabled]), [href], input:not([disabled]):not([type="hidden"]), select:not([disabled]), textarea:not([disabled]), [tabindex]:not([tabindex="-1"])';

const openDialogs: HTMLElement[] = [];

function focusables(panel: HTMLElement): HTMLElement[] {
  return [...panel.querySelectorAll<HTMLElement>(FOCUSABLE)].filter((el) => !el.closest('[hidden]'));
}

// `returnTo` is where focus goes back when the element that had it is gone by then (a menu item
// that opened the dialog, say).
export function useDialogFocus(
  panel: RefObject<HTMLElement | null>,
  onEscape: (() => void) | undefined,
  active = true,
  returnTo?: RefObject<HTMLElement | null>,
): void {
  const escape = useRef(onEscape);
  escape.current = onEscape;
  useEffect(() => {
    const el = panel.current;
    if (!active || !el) return;
    // The body is no place to return to: the control that opened the dialog is gone already.
    const focused = document.activeElement;
    const before = focused instanceof HTMLElement && focused !== document.body ? focused : null;
    openDialogs.push(el);
    if (!el.contains(document.activeElement)) {
      const first = el.querySelector<HTMLElement>('[data-autofocus]:not([disabled])') ?? focusables(el)[0];
      if (first) first.focus();
      else {
        if (!el.hasAttribute('tabindex')) el.setAttribute('tabindex', '-1');
        el.focus();
      }
    }
    const onKey = (e: KeyboardEvent) => {
      if (openDialogs[openDialogs.length - 1] !== el) return;
      if (e.key === 'Escape') {
        e.preventDefault();
        e.stopPropagation();
        escape.current?.();
        return;
      }
      if (e.key !== 'Tab') return;
      const list = focusables(el);
      if (list.length === 0) {
        e.preventDefault();
        return;
      }
      const at = list.indexOf(document.activeElement as HTMLElement);
      const next = e.shiftKey ? (at <= 0 ? list.length - 1 : at - 1) : at < 0 || at === list.length - 1 ? 0 : at + 1;
      e.preventDefault();
      list[next].focus();
    };
    document.addEventListener('keydown', onKey, true);
    return () => {
      document.removeEventListener('keydown', onKey, true);
      const i = openDialogs.lastIndexOf(el);
      if (i >= 0) openDialogs.splice(i, 1);
      if (before && before.isConnected) before.focus();
      else returnTo?.current?.focus();
    };
  }, [panel, active, returnTo]);
}
