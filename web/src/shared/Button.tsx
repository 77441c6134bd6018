import type { ComponentProps } from 'react';

export type ButtonVariant = 'secondary' | 'primary' | 'danger';

export interface ButtonProps extends Omit<ComponentProps<'button'>, 'type'> {
  variant?: ButtonVariant;
}

// A plain button, never a form submitter.
export function Button({ variant = 'secondary', className, ...rest }: ButtonProps) {
  const classes = ['ui-button', `ui-button--${variant}`, className].filter(Boolean).join(' ');
  return <button {...rest} type="button" className={classes} />;
}
