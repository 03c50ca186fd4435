import { cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { inputIdFor, PrimaryButton } from './controls';
import { Icon } from './Icon';
import { iconFiles, iconStems, resolveIconFile } from './icons';
import { formatCount, TabNavigation, TabNavigationItem } from './surfaces';

afterEach(cleanup);

describe('icon resolution', () => {
  it.each([
    ['email', undefined, undefined],
    ['email', 'gray', 'icon-email-gray.svg'],
    ['flag', 'purple', 'icon-flag.svg'],
    ['alert', 'gray', 'icon-alert.svg'],
    ['trashSalmon', undefined, 'icon-trash-salmon.svg'],
    ['varnelithMark', 'white', 'logo-varnelith-mark-white.svg'],
    ['varnelithMarkWhite', undefined, 'logo-varnelith-mark-white.svg'],
    ['nope', undefined, undefined],
  ])('%s with variant %s is %s', (name, variant, file) => {
    expect(resolveIconFile(name, variant)).toBe(file);
  });

  it('every named stem has a file in some variant', () => {
    for (const name of Object.keys(iconStems)) {
      expect(resolveIconFile(name, 'gray') ?? resolveIconFile(name), name).toBeDefined();
    }
    expect(Object.keys(iconFiles)).toContain('logo-varnelith-full-horizontal.svg');
  });

  it('renders sized, hidden unless labelled, and nothing without a file', () => {
    const { container } = render(
      <>
        <Icon name="search" size={14} />
        <Icon name="search" ariaLabel="Find" />
        <Icon name="email" />
      </>,
    );
    const spans = container.querySelectorAll('span.vl-icon');
    expect(spans).toHaveLength(2);
    expect((spans[0] as HTMLElement).style.width).toBe('14px');
    expect(spans[0].getAttribute('aria-hidden')).toBe('true');
    expect(spans[1].getAttribute('role')).toBe('img');
    expect(spans[0].querySelector('svg')?.getAttribute('width')).toBe('100%');
  });
});

describe('counts', () => {
  it.each([
    [999, '999'],
    [1000, '1K'],
    [1050, '1.1K'],
    [1500, '1.5K'],
    [2000, '2K'],
    [1234567, '1.2M'],
  ])('%i shows %s', (n, text) => {
    expect(formatCount(n)).toBe(text);
  });

  it('a tab with count 0 has no badge and a tab outside a tab list fails', () => {
    const onChange = vi.fn();
    render(
      <TabNavigation activeTab="a" onChange={onChange}>
        <TabNavigationItem id="a" label="A" count={0} />
        <TabNavigationItem id="b" label="B" count={1050} />
      </TabNavigation>,
    );
    expect(screen.getByRole('tab', { name: 'A' }).getAttribute('aria-selected')).toBe('true');
    expect(screen.getByRole('tab', { name: 'B' }).textContent).toBe('B1.1K');
    fireEvent.click(screen.getByRole('tab', { name: 'B' }));
    expect(onChange).toHaveBeenCalledWith('b');
    vi.spyOn(console, 'error').mockImplementation(() => undefined);
    expect(() => render(<TabNavigationItem id="x" label="X" />)).toThrow('TabNavigationItem must be used inside TabNavigation');
  });
});

describe('controls', () => {
  it.each(['default', 'disabled', 'loading'] as const)('a primary button in state %s', (state) => {
    const onClick = vi.fn();
    render(
      <PrimaryButton state={state} onClick={onClick}>
        Go
      </PrimaryButton>,
    );
    const button = screen.getByRole('button');
    fireEvent.click(button);
    expect(onClick).toHaveBeenCalledTimes(state === 'default' ? 1 : 0);
    expect(button.textContent).toBe(state === 'loading' ? '' : 'Go');
    expect(button.getAttribute('aria-busy')).toBe(state === 'loading' ? 'true' : null);
  });

  it('a labelled input gets its id from the label', () => {
    expect(inputIdFor('Project  name\tHere')).toBe('input-project-name-here');
  });
});
