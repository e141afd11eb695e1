package com.sun.midp.main;

/** The launch state kept between runs of the main class. */
public class CommandState {
    public int status;
    public int initialCommand;
    public int nextCommand;
    public boolean forceOverwrite;
    public String suiteURL;
    public String suiteStorageName;
    public boolean runOnce;
    public boolean autotest;
    public String descriptorName;
    public String midletName;
    public String midletClassName;
    public boolean logoDisplayed;
    public String runExceptionMessage;
    public String securityDomain;
    public String midletNumber;
    public boolean removeRMS;
}
