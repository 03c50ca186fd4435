import { cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { FileRow, SelectionAllowed, SelectionControl } from './sidebar';

afterEach(cleanup);

describe('ticks without a project', () => {
  it('every selection control is disabled and says why; an unsupported mark keeps its note', () => {
    const toggle = vi.fn();
    render(
      <SelectionAllowed.Provider value={{ allowed: false, hint: 'Create or open a project to select items for context.' }}>
        <FileRow name="a.txt" selected={false} onToggle={toggle} />
        <SelectionControl look="unsupported" label="b.bin, unsupported" title="Not supported" />
      </SelectionAllowed.Provider>,
    );
    const tick = screen.getByRole('button', { name: 'a.txt, not selected' });
    expect((tick as HTMLButtonElement).disabled).toBe(true);
    expect(tick.title).toBe('Create or open a project to select items for context.');
    fireEvent.click(tick);
    expect(toggle).not.toHaveBeenCalled();
    expect(screen.getByRole('button', { name: 'b.bin, unsupported' }).title).toBe('Not supported');
  });

  it('with a project the control ticks', () => {
    const toggle = vi.fn();
    render(<FileRow name="a.txt" selected={false} onToggle={toggle} />);
    fireEvent.click(screen.getByRole('button', { name: 'a.txt, not selected' }));
    expect(toggle).toHaveBeenCalledTimes(1);
  });
});
