import { describe, expect, it } from 'vitest';
import { splitDetails } from './failureDetails';

describe('failure texts with a details line', () => {
  it.each<[string, { message: string; details?: string }]>([
    ['Google sign-in is not set up in this build of Varnelith.\nDetails: X is not set.', { message: 'Google sign-in is not set up in this build of Varnelith.', details: 'X is not set.' }],
    ['Network down', { message: 'Network down' }],
    ['Plain words.\nDetails:   ', { message: 'Plain words.' }],
    ['Details: at the start is not a details line', { message: 'Details: at the start is not a details line' }],
  ])('%j', (text, parts) => {
    expect(splitDetails(text)).toEqual(parts);
  });
});
