// Any rejection a page receives, turned into one message key of the catalogue.

import { toEngineFailure } from '@/agent/client';
import type { TFunction } from '@/i18n/locale';
import { CaptchaError } from './captcha';

export const ERROR_MESSAGE_KEYS: Readonly<Record<string, string>> = {
  'pairing.code.invalid': 'errCodeInvalid',
  'pairing.code.share': 'errCodeInvalid',
  'auth.captcha.invalid': 'errCaptcha',
  'pairing.not.child': 'errNotChild',
  'device.not.yours': 'errNotYours',
  'device.key.mismatch': 'errNotYours',
  'consent.required': 'errConsent',
  'consent.pending': 'errConsent',
  'exception.rate.limited': 'errRateLimited',
  'request.limit': 'errRequestLimit',
  'request.minutes.invalid': 'errMinutes',
  'request.reason.invalid': 'errReason',
  'text.abusive': 'errReason',
  'task.already.done': 'errTaskDone',
  'reward.stars.insufficient': 'errStarsShort',
  'reward.limit': 'errRewardLimit',
  'own.locked': 'errOwnLocked',
  'own.limit': 'errOwnLimit',
  'own.minutes.invalid': 'errGeneric',
  'own.invalid': 'errGeneric',
};

export function errorMessageKey(error: unknown): string {
  if (error instanceof CaptchaError) return 'errCaptcha';
  const f = toEngineFailure(error);
  if (f.errorCode === '40003' || f.errorCode === '40005') return 'errUncertain';
  if (f.errorCode === '40002' || f.errorCode === '90006') return 'errPending';
  if (f.status === 0 && f.key === 'network') return 'errNetwork';
  if (f.status === 426) return 'errUpgrade';
  return Object.hasOwn(ERROR_MESSAGE_KEYS, f.key) ? ERROR_MESSAGE_KEYS[f.key]! : 'errGeneric';
}

export function errorMessage(t: TFunction, error: unknown): string {
  return t(errorMessageKey(error));
}
