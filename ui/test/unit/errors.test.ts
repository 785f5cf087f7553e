import { describe, expect, test } from 'vitest';
import { EngineFailure } from '@/agent/client';
import { CaptchaError } from '@/errors/captcha';
import { ERROR_MESSAGE_KEYS, errorMessage, errorMessageKey } from '@/errors/errors';
import en from '../../messages/en.json';

const engine = (o: Record<string, unknown>) => JSON.stringify({ code: 'engine', ...o });

describe('errorMessageKey', () => {
  test.each([
    ['a CaptchaError', new CaptchaError('timeout'), 'errCaptcha'],
    ['errorCode 40005 before the key network', new EngineFailure(0, 'network', '', '40005'), 'errUncertain'],
    ['errorCode 40003', engine({ status: 409, key: 'x', errorCode: '40003' }), 'errUncertain'],
    ['errorCode 40002', engine({ status: 409, key: 'x', errorCode: '40002' }), 'errPending'],
    ['errorCode 90006', engine({ status: 200, key: 'request.limit', errorCode: '90006' }), 'errPending'],
    ['status 0 and key network', engine({ status: 0, key: 'network' }), 'errNetwork'],
    ['network with a status is not the transport failure', engine({ status: 502, key: 'network' }), 'errGeneric'],
    ['network.lost', engine({ status: 0, key: 'network.lost' }), 'errGeneric'],
    ['status 426 before the key', engine({ status: 426, key: 'own.limit' }), 'errUpgrade'],
    ['a plain platform error', new TypeError('x is undefined'), 'errGeneric'],
    ['an unknown key', engine({ status: 400, key: 'who.knows' }), 'errGeneric'],
    ['a key named like an object member', engine({ status: 400, key: 'constructor' }), 'errGeneric'],
    ['undefined', undefined, 'errGeneric'],
  ])('%s', (_name, error, key) => {
    expect(errorMessageKey(error)).toBe(key);
  });

  test.each(Object.entries({
    'pairing.code.invalid': 'errCodeInvalid', 'pairing.code.share': 'errCodeInvalid', 'auth.captcha.invalid': 'errCaptcha',
    'pairing.not.child': 'errNotChild', 'device.not.yours': 'errNotYours', 'device.key.mismatch': 'errNotYours',
    'consent.required': 'errConsent', 'consent.pending': 'errConsent', 'exception.rate.limited': 'errRateLimited',
    'request.limit': 'errRequestLimit', 'request.minutes.invalid': 'errMinutes', 'request.reason.invalid': 'errReason',
    'text.abusive': 'errReason', 'task.already.done': 'errTaskDone', 'reward.stars.insufficient': 'errStarsShort',
    'reward.limit': 'errRewardLimit', 'own.locked': 'errOwnLocked', 'own.limit': 'errOwnLimit',
    'own.minutes.invalid': 'errGeneric', 'own.invalid': 'errGeneric',
  }))('key %s gives %s', (key, message) => {
    expect(errorMessageKey(new EngineFailure(422, key, ''))).toBe(message);
    expect(ERROR_MESSAGE_KEYS[key]).toBe(message);
  });

  test('errorMessage applies the translation to the key', () => {
    const t = (key: string) => (en as Record<string, string>)[key] ?? key;
    expect(errorMessage(t, engine({ status: 422, key: 'request.limit' }))).toBe('You already have 3 requests waiting.');
    expect(errorMessage(t, new CaptchaError('busy'))).toBe("The security check didn't pass. Try again.");
  });
});
