// The search field over the thread list; its editing shortcuts stay inside it.
import { useRef, type KeyboardEvent } from 'react';
import { Icon } from '../../components/Icon';

export interface EmailSearchBarProps {
  value: string;
  onChange(value: string): void;
  hasQuery?: boolean;
  onClear?(): void;
  onKeyDown?(e: KeyboardEvent<HTMLInputElement>): void;
  inputRef?: React.Ref<HTMLInputElement>;
}

const EDITING_KEYS = new Set(['a', 'c', 'v', 'x', 'z']);

export function EmailSearchBar({ value, onChange, hasQuery, onClear, onKeyDown, inputRef }: EmailSearchBarProps) {
  const field = useRef<HTMLInputElement | null>(null);
  const clearable = !!hasQuery && !!onClear;
  return (
    <div className="vl-input-frame vl-input-pill vl-mail-search">
      <input
        ref={(el) => {
          field.current = el;
          if (typeof inputRef === 'function') inputRef(el);
          else if (inputRef) (inputRef as React.MutableRefObject<HTMLInputElement | null>).current = el;
        }}
        className="vl-input"
        type="text"
        placeholder="Search"
        aria-label="Search"
        autoComplete="off"
        autoCorrect="off"
        spellCheck={false}
        value={value}
        onChange={(e) => onChange(e.target.value)}
        onKeyDown={(e) => {
          // The field's own editing keys never reach the page's shortcuts.
          if ((e.ctrlKey || e.metaKey) && EDITING_KEYS.has(e.key.toLowerCase())) e.stopPropagation();
          // Escape clears the search, as the clear button does.
          if (e.key === 'Escape' && (value !== '' || clearable)) {
            e.preventDefault();
            if (onClear) onClear();
            else onChange('');
            return;
          }
          onKeyDown?.(e);
        }}
      />
      {clearable ? (
        <button
          type="button"
          className="vl-mail-search-clear"
          aria-label="Clear search"
          onMouseDown={(e) => e.preventDefault()}
          onClick={() => {
            onClear?.();
            field.current?.focus();
          }}
        >
          <Icon name="close" size={14} />
        </button>
      ) : (
        <span className="vl-input-icon" aria-hidden="true">
          <Icon name="search" size={14} />
        </span>
      )}
    </div>
  );
}
