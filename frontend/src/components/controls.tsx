// Inputs and buttons of the shared kit.
import type { ButtonHTMLAttributes, InputHTMLAttributes, ReactNode, Ref } from 'react';
import { Icon } from './Icon';
import { iconSizes, type IconName } from './icons';

const cx = (...parts: (string | false | null | undefined)[]) => parts.filter(Boolean).join(' ');

export interface TextInputProps extends Omit<InputHTMLAttributes<HTMLInputElement>, 'className' | 'id'> {
  label?: string;
  error?: boolean;
  shape?: 'default' | 'pill';
  leadingIcon?: ReactNode;
  trailingIcon?: ReactNode;
  trailingDecorative?: boolean;
  inputRef?: Ref<HTMLInputElement>;
  id?: string;
  className?: string;
}

export function inputIdFor(label: string): string {
  return 'input-' + label.replace(/\s+/g, '-').toLowerCase();
}

export function TextInput({
  label,
  error = false,
  shape = 'default',
  leadingIcon,
  trailingIcon,
  trailingDecorative = true,
  inputRef,
  id,
  className,
  ...rest
}: TextInputProps) {
  const inputId = id ?? (label ? inputIdFor(label) : undefined);
  return (
    <div className={cx('vl-field', className)}>
      {label && (
        <label className="vl-field-label" htmlFor={inputId}>
          {label}
        </label>
      )}
      <div className={cx('vl-input-frame', shape === 'pill' && 'vl-input-pill', error && 'vl-input-error')}>
        {leadingIcon && (
          <span className="vl-input-icon" aria-hidden="true">
            {leadingIcon}
          </span>
        )}
        <input ref={inputRef} id={inputId} className="vl-input" aria-invalid={error || undefined} {...rest} />
        {trailingIcon && trailingDecorative && (
          <span className="vl-input-icon" aria-hidden="true">
            {trailingIcon}
          </span>
        )}
      </div>
    </div>
  );
}

export interface ButtonProps extends Omit<ButtonHTMLAttributes<HTMLButtonElement>, 'type'> {
  variant?: 'primary' | 'secondary' | 'ghost' | 'danger';
  size?: 'sm' | 'md' | 'lg';
  icon?: ReactNode;
  type?: 'button' | 'submit' | 'reset';
}

export function Button({ variant = 'primary', size = 'md', icon, children, className, disabled, type = 'button', ...rest }: ButtonProps) {
  return (
    <button type={type} className={cx('vl-button', `vl-button-${variant}`, `vl-button-${size}`, className)} disabled={disabled} {...rest}>
      {icon && <span className="vl-button-icon">{icon}</span>}
      {children}
    </button>
  );
}

export interface PrimaryButtonProps {
  state?: 'default' | 'disabled' | 'loading';
  icon?: IconName;
  iconPosition?: 'left' | 'right';
  children?: ReactNode;
  className?: string;
  type?: 'button' | 'submit' | 'reset';
  onClick?: () => void;
  'aria-label'?: string;
}

export function PrimaryButton({
  state = 'default',
  icon,
  iconPosition = 'right',
  children,
  className,
  type = 'button',
  onClick,
  'aria-label': ariaLabel,
}: PrimaryButtonProps) {
  const loading = state === 'loading';
  const iconEl = icon ? <Icon name={icon} variant="white" size={11} /> : null;
  return (
    <button
      type={type}
      className={cx('vl-primary-button', `vl-primary-${state}`, className)}
      aria-disabled={state !== 'default' || undefined}
      aria-busy={loading || undefined}
      aria-label={ariaLabel}
      onClick={() => {
        if (state === 'default') onClick?.();
      }}
    >
      {loading ? (
        <Icon name="loading" variant="white" size={iconSizes.iconLoading} className="vl-spin" />
      ) : (
        <>
          {iconPosition === 'left' && iconEl}
          <span className="vl-truncate">{children}</span>
          {iconPosition === 'right' && iconEl}
        </>
      )}
    </button>
  );
}
