// The Settings screen's building blocks: cards, rows, buttons, switches and the dropdown.
import { useRef, useState, type ReactNode } from 'react';
import { useOutsidePress } from '../../components/surfaces';

export function Switch({
  checked,
  onChange,
  disabled = false,
  label,
}: {
  checked: boolean;
  onChange: (next: boolean) => void;
  disabled?: boolean;
  label?: string;
}) {
  return (
    <button
      type="button"
      role="switch"
      aria-checked={checked}
      aria-label={label}
      disabled={disabled}
      className={'vl-switch' + (checked ? ' vl-switch-on' : '')}
      onClick={() => onChange(!checked)}
    >
      <span className="vl-switch-knob" />
    </button>
  );
}

export function SectionCard({ title, children, footer }: { title: string; children?: ReactNode; footer?: ReactNode }) {
  return (
    <section className="vl-section-card" aria-label={title}>
      <h2 className="vl-section-title">{title}</h2>
      <div className="vl-section-content">{children}</div>
      {footer && <div className="vl-section-footer">{footer}</div>}
    </section>
  );
}

export const RowCard = ({ children }: { children?: ReactNode }) => <div className="vl-row-card">{children}</div>;

export function ActionButton({ children, onClick }: { children: ReactNode; onClick: () => void }) {
  return (
    <button type="button" className="vl-action-button" onClick={onClick}>
      {children}
    </button>
  );
}

export function DangerButton({ children, onClick }: { children: ReactNode; onClick: () => void }) {
  return (
    <button type="button" className="vl-danger-button" onClick={onClick}>
      {children}
    </button>
  );
}

interface ToggleOption {
  label: string;
  hint?: string;
  checked: boolean;
  disabled?: boolean;
  onChange: (next: boolean) => void;
}

export function ToggleGroup({ category, description, options }: { category: string; description: string; options: ToggleOption[] }) {
  return (
    <section className="vl-section-card" aria-label={category}>
      <h2 className="vl-section-title">{category}</h2>
      <p className="vl-muted vl-section-description">{description}</p>
      <ul className="vl-toggle-list">
        {options.map((o) => (
          <li key={o.label} className="vl-toggle-row">
            <span className={o.disabled ? 'vl-muted' : undefined}>
              {o.label}
              {o.hint && <span className="vl-toggle-hint">{o.hint}</span>}
            </span>
            <Switch checked={o.checked} disabled={o.disabled} label={o.label} onChange={(v) => !o.disabled && o.onChange(v)} />
          </li>
        ))}
      </ul>
    </section>
  );
}

export function DropdownCard({
  title,
  rowLabel,
  value,
  options,
  display,
  hint,
  onChoose,
}: {
  title: string;
  rowLabel: string;
  value: string;
  options: readonly string[];
  display: (v: string) => string;
  hint?: string;
  onChoose: (v: string) => void;
}) {
  const [open, setOpen] = useState(false);
  const box = useRef<HTMLDivElement>(null);
  useOutsidePress(box, open, () => setOpen(false));
  return (
    <section className="vl-section-card" aria-label={title}>
      <h2 className="vl-section-title">{title}</h2>
      <div className="vl-dropdown-row" ref={box}>
        <span>{rowLabel}</span>
        <button
          type="button"
          className="vl-dropdown-button"
          aria-haspopup="listbox"
          aria-expanded={open}
          aria-label={`${rowLabel}: ${display(value)}`}
          onClick={() => setOpen((o) => !o)}
        >
          {display(value)}
        </button>
        {open && (
          <ul role="listbox" className="vl-dropdown-list" aria-label={rowLabel}>
            {options.map((o) => (
              <li
                key={o}
                role="option"
                aria-selected={o === value}
                tabIndex={0}
                onClick={() => {
                  onChoose(o);
                  setOpen(false);
                }}
              >
                {display(o)}
              </li>
            ))}
          </ul>
        )}
      </div>
      {hint && <p className="vl-muted vl-small">{hint}</p>}
    </section>
  );
}

export function ToggleCard({
  title,
  description,
  rowLabel,
  checked,
  onChange,
  note,
}: {
  title: string;
  description: string;
  rowLabel?: string;
  checked: boolean;
  onChange: (v: boolean) => void;
  note?: string;
}) {
  return (
    <section className="vl-section-card" aria-label={title}>
      <h2 className="vl-section-title">{title}</h2>
      {rowLabel ? (
        <>
          <p className="vl-muted vl-section-description">{description}</p>
          <div className="vl-toggle-row">
            <span>{rowLabel}</span>
            <Switch checked={checked} onChange={onChange} label={rowLabel} />
          </div>
        </>
      ) : (
        <div className="vl-toggle-row">
          <p className="vl-muted vl-section-description">{description}</p>
          <Switch checked={checked} onChange={onChange} label={title} />
        </div>
      )}
      {note && <p className="vl-muted vl-small">{note}</p>}
    </section>
  );
}
