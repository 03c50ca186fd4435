// Panels, dialogs, skeletons, tabs and badges of the shared kit.
import { createContext, useContext, useEffect, useId, useRef, type HTMLAttributes, type MouseEvent, type ReactNode, type RefObject } from 'react';
import { createPortal } from 'react-dom';
import { useDialogFocus } from './dialogFocus';

const cx = (...parts: (string | false | null | undefined)[]) => parts.filter(Boolean).join(' ');
const stop = (e: MouseEvent) => e.stopPropagation();

export interface PanelProps {
  title?: ReactNode;
  headerTrailing?: ReactNode;
  children?: ReactNode;
  footer?: ReactNode;
  className?: string;
  bodyClassName?: string;
}

export function Panel({ title, headerTrailing, children, footer, className, bodyClassName }: PanelProps) {
  return (
    <div className={cx('vl-panel', className)}>
      <div className="vl-panel-header">
        <h2 className="vl-panel-title">{title}</h2>
        {headerTrailing && <div className="vl-panel-trailing">{headerTrailing}</div>}
      </div>
      <div className={cx('vl-panel-body', bodyClassName ?? 'vl-panel-body-padded')}>{children}</div>
      {footer && <div className="vl-panel-footer">{footer}</div>}
    </div>
  );
}

export interface ModalShellProps {
  children?: ReactNode;
  onBackdropClick?: () => void;
  panelClassName?: string;
  overlayClassName?: string;
  panelProps?: HTMLAttributes<HTMLDivElement>;
  // What Escape does; the backdrop's action when not given.
  onEscape?: () => void;
}

// While a dialog is open, Escape closes it and the page behind it does not scroll.
export function useModalDismiss(isOpen: boolean, onClose: () => void): void {
  useEffect(() => {
    if (!isOpen) return;
    const onKey = (e: KeyboardEvent) => {
      if (e.key === 'Escape') onClose();
    };
    window.addEventListener('keydown', onKey);
    const overflow = document.body.style.overflow;
    document.body.style.overflow = 'hidden';
    return () => {
      window.removeEventListener('keydown', onKey);
      document.body.style.overflow = overflow;
    };
  }, [isOpen, onClose]);
}

// While `active`, a press anywhere outside `ref`, or Escape, calls `onOutside`: how open menus
// close. The Escape is taken (default prevented), so the screen behind does not act on it too.
export function useOutsidePress(ref: RefObject<Element | null>, active: boolean, onOutside: () => void): void {
  const latest = useRef(onOutside);
  latest.current = onOutside;
  useEffect(() => {
    if (!active) return;
    const onDown = (e: globalThis.MouseEvent) => {
      if (!ref.current?.contains(e.target as Node)) latest.current();
    };
    const onKey = (e: globalThis.KeyboardEvent) => {
      if (e.key !== 'Escape' || e.defaultPrevented) return;
      e.preventDefault();
      latest.current();
    };
    document.addEventListener('mousedown', onDown);
    document.addEventListener('keydown', onKey);
    return () => {
      document.removeEventListener('mousedown', onDown);
      document.removeEventListener('keydown', onKey);
    };
  }, [ref, active]);
}

export function ModalShell({ children, onBackdropClick, panelClassName, overlayClassName, panelProps, onEscape }: ModalShellProps) {
  const panel = useRef<HTMLDivElement>(null);
  useDialogFocus(panel, onEscape ?? onBackdropClick);
  if (typeof document === 'undefined') return null;
  return createPortal(
    <div className={cx('vl-overlay', overlayClassName)} onClick={onBackdropClick}>
      <div ref={panel} role="dialog" aria-modal="true" {...panelProps} className={cx('vl-modal-panel', panelClassName)} onClick={stop}>
        {children}
      </div>
    </div>,
    document.body,
  );
}

export interface DestructiveConfirmDialogProps {
  isOpen: boolean;
  title: ReactNode;
  message?: ReactNode;
  confirmLabel?: string;
  cancelLabel?: string;
  onConfirm: () => void;
  onCancel: () => void;
  // Where focus goes back when the control that opened the dialog is gone.
  returnFocus?: RefObject<HTMLElement | null>;
}

export function DestructiveConfirmDialog({
  isOpen,
  title,
  message,
  confirmLabel = 'Confirm',
  cancelLabel = 'Cancel',
  onConfirm,
  onCancel,
  returnFocus,
}: DestructiveConfirmDialogProps) {
  if (!isOpen) return null;
  return (
    <DestructivePanel title={title} message={message} onCancel={onCancel} returnFocus={returnFocus}>
      <button type="button" className="vl-button vl-button-secondary vl-button-md" onClick={onCancel}>
        {cancelLabel}
      </button>
      <button type="button" className="vl-button vl-button-danger vl-button-md" onClick={onConfirm}>
        {confirmLabel}
      </button>
    </DestructivePanel>
  );
}

interface DestructivePanelProps {
  title: ReactNode;
  message?: ReactNode;
  onCancel: () => void;
  children: ReactNode;
  returnFocus?: RefObject<HTMLElement | null>;
}

function DestructivePanel({ title, message, onCancel, children, returnFocus }: DestructivePanelProps) {
  const panel = useRef<HTMLDivElement>(null);
  const titleId = useId();
  useDialogFocus(panel, onCancel, true, returnFocus);
  return (
    <div className="vl-overlay vl-overlay-top" onClick={onCancel}>
      <div ref={panel} role="alertdialog" aria-modal="true" aria-labelledby={titleId} className="vl-confirm" onClick={stop}>
        <h2 id={titleId} className="vl-confirm-title">{title}</h2>
        {message && <p className="vl-confirm-message">{message}</p>}
        <div className="vl-confirm-actions">{children}</div>
      </div>
    </div>
  );
}

export function Skeleton({ className }: { className?: string }) {
  return <div className={cx('vl-skeleton', className)} aria-hidden="true" />;
}

export function SkeletonCircle({ sizeClass = 'h-4 w-4', className }: { sizeClass?: string; className?: string }) {
  return <Skeleton className={cx('vl-skeleton-circle', sizeClass, className)} />;
}

export function formatCount(count: number): string {
  const short = (value: number, suffix: string) => {
    const whole = Number.isInteger(value);
    return (whole ? String(value) : value.toFixed(1)) + suffix;
  };
  if (count >= 1_000_000) return short(count / 1_000_000, 'M');
  if (count >= 1_000) return short(count / 1_000, 'K');
  return String(count);
}

export function CountBadge({ count }: { count: number }) {
  return (
    <span className="vl-count-badge" aria-hidden="true">
      {formatCount(count)}
    </span>
  );
}

interface TabContext {
  activeTab: string;
  onChange: (id: string) => void;
  variant: 'primary' | 'secondary';
}

const Tabs = createContext<TabContext | null>(null);

export interface TabNavigationProps {
  activeTab: string;
  onChange: (id: string) => void;
  variant?: 'primary' | 'secondary';
  children?: ReactNode;
  className?: string;
}

export function TabNavigation({ activeTab, onChange, variant = 'primary', children, className }: TabNavigationProps) {
  return (
    <Tabs.Provider value={{ activeTab, onChange, variant }}>
      <div role="tablist" className={cx('vl-tabs', `vl-tabs-${variant}`, className)}>
        {children}
      </div>
    </Tabs.Provider>
  );
}

export function TabNavigationItem({ id, label, count }: { id: string; label: ReactNode; count?: number }) {
  const ctx = useContext(Tabs);
  if (!ctx) throw new Error('TabNavigationItem must be used inside TabNavigation');
  const active = ctx.activeTab === id;
  return (
    <button
      type="button"
      role="tab"
      id={`tab-${id}`}
      aria-controls={`panel-${id}`}
      aria-selected={active}
      className={cx('vl-tab', active && 'vl-tab-active')}
      onClick={() => ctx.onChange(id)}
    >
      <span>{label}</span>
      {count !== undefined && count > 0 && <CountBadge count={count} />}
      {active && <span className="vl-tab-bar" />}
    </button>
  );
}
